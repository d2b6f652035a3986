// Byte-level device-path measurements for the protocol database. A node
// shorter than its header ends the walk as malformed, so a bad path cannot
// make the model loop or run away.
#pragma once

#include <cstddef>
#include <optional>

extern "C" {
#include "uefi/DevicePath.h"
}

namespace platform::dp {

size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node);
bool IsEndType(const EFI_DEVICE_PATH_PROTOCOL *node);
// Bytes before the first End node (instance or entire); nullopt if malformed.
std::optional<size_t> FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path);
// Bytes up to and including End Entire; nullopt if malformed.
std::optional<size_t> TotalSize(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace platform::dp
