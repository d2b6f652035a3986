// Binary device paths as text, printed by the kit's formatter, the same one
// the drivers use, so the model and the drivers show one text form.
#include "platform/dxe/DevicePathFormat.h"

#include <algorithm>
#include <vector>

#include "kit/DevicePath.h"
#include "kit/DevicePathText.h"
#include "platform/core/Utf8.h"

namespace platform::dxe {

constexpr uint8_t kEnd = 0x7F;

size_t DevicePathSize(const void *path, size_t maxSize) {
  if (path == nullptr) return 0;
  dp::NodeWalk walk(path, maxSize);
  while (walk.Next()) {}
  // The core's walk ends at End Entire whatever its length (a path a driver
  // cut short by retyping a node); a well-formed path's End Entire node is 4
  // bytes, as the UEFI specification fixes and the kit's walker requires.
  if (walk.End() != dp::WalkEnd::Entire || walk.Length() != END_DEVICE_PATH_LENGTH) return 0;
  return walk.Size();
}

namespace {

// Kit text (UTF-16, valid surrogate pairs) as UTF-8.
std::string Utf16ToUtf8(const std::vector<CHAR16> &text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    uint32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size()) {
      if (auto pair = CombineSurrogates(unit, text[i + 1])) {
        AppendUtf8(out, *pair);
        ++i;
        continue;
      }
    }
    AppendUtf8(out, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? 0xFFFD : unit);
  }
  return out;
}

// The kit's text of a well-formed path.
std::string KitText(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  UINTN bytes = 0;
  if (DevicePathToTextBuffer(path, size, nullptr, &bytes) != EFI_BUFFER_TOO_SMALL) return "<malformed>";
  std::vector<CHAR16> text(bytes / sizeof(CHAR16));
  if (DevicePathToTextBuffer(path, size, text.data(), &bytes) != EFI_SUCCESS) return "<malformed>";
  return Utf16ToUtf8(text);
}

// Bytes before the node at which the kit's walker refuses the path; the
// whole size when it is well formed.
size_t WellFormedPrefix(const void *path, size_t maxSize, bool &wellFormed) {
  DEVICE_PATH_WALK walk;
  const EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  DevicePathWalkInit(&walk, static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path), maxSize);
  size_t before = 0;
  while (DevicePathWalkNext(&walk, &node)) {
    if (IsDevicePathEnd(node)) {
      wellFormed = DevicePathNodeLength(node) == END_DEVICE_PATH_LENGTH;
      return wellFormed ? DevicePathWalkOffset(&walk) : before;
    }
    before = DevicePathWalkOffset(&walk);
  }
  wellFormed = false;
  return before;
}

}  // namespace

std::string FormatDevicePath(const void *path, size_t maxSize) {
  if (path == nullptr) return "<null>";
  // The kit reads a bound of 0 as none; here it means nothing to read.
  maxSize = std::min(maxSize, dp::kMaxPathBytes);
  if (maxSize == 0) return "<malformed>";
  bool wellFormed = false;
  const size_t prefix = WellFormedPrefix(path, maxSize, wellFormed);
  if (wellFormed) {
    std::string text = KitText(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path), prefix);
    return text.empty() ? std::string("<end>") : text;
  }
  // For people: the nodes before the bad one, then where it broke.
  if (prefix == 0) return "<malformed>";
  std::vector<uint8_t> head(static_cast<const uint8_t *>(path), static_cast<const uint8_t *>(path) + prefix);
  head.insert(head.end(), {kEnd, 0xFF, 0x04, 0x00});
  return KitText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(head.data()), head.size()) + "/<malformed>";
}

}  // namespace platform::dxe
