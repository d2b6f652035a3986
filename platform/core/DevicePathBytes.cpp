#include "platform/core/DevicePathBytes.h"

namespace platform::dp {

namespace {
// No path the model handles comes near this; it bounds a walk over garbage.
constexpr size_t kMaxPathBytes = 1u << 20;

const EFI_DEVICE_PATH_PROTOCOL *Step(const EFI_DEVICE_PATH_PROTOCOL *node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(node) +
                                                            NodeLength(node));
}
}  // namespace

size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Length[0] | (size_t(node->Length[1]) << 8); }

bool IsEndType(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Type == END_DEVICE_PATH_TYPE; }

std::optional<size_t> FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return std::nullopt;
  size_t size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = path; !IsEndType(node); node = Step(node)) {
    const size_t length = NodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + length > kMaxPathBytes) return std::nullopt;
    size += length;
  }
  return size;
}

std::optional<size_t> TotalSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return std::nullopt;
  size_t size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = path;; node = Step(node)) {
    const size_t length = NodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + length > kMaxPathBytes) return std::nullopt;
    size += length;
    if (IsEndType(node) && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return size;
  }
}

}  // namespace platform::dp
