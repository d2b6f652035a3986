// Binary device paths as text, for messages and reports: the kit's text
// form in UTF-8, so the model prints a path as the drivers do.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/DevicePathBytes.h"

namespace platform::dxe {

// The kit's text form of a binary path read within maxSize bytes, in UTF-8;
// "<end>" for the empty path. A malformed path is formatted up to the bad
// node, followed by "/<malformed>".
std::string FormatDevicePath(const void *path, size_t maxSize);
inline std::string FormatDevicePath(const DevicePathBytes &path) { return FormatDevicePath(path.data(), path.size()); }

// Size of a well-formed path (End Entire included) within maxSize, else 0.
// Its End Entire node must be 4 bytes long.
size_t DevicePathSize(const void *path, size_t maxSize);

}  // namespace platform::dxe
