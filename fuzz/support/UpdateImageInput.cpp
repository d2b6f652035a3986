/*
 * Turns one fuzz input into an update image by writing over a buffer that is otherwise all 0xFF.
 * Place first reverts the previous input, then makes each change through Write, which records the
 * range for the next Undo. A change that bypassed Write would leak into later inputs.
 */
#include "support/UpdateImageInput.h"

#include <algorithm>
#include <cstring>

#include "platform/updateimage/Layout.h"

namespace fuzz {
namespace {

namespace ui = platform::updateimage;

std::unique_ptr<uint8_t[]> Erased(uint32_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  std::memset(bytes.get(), 0xFF, size);
  return bytes;
}

ui::CapsuleHeader Capsule(uint32_t signedArea) {
  ui::CapsuleHeader header;
  std::memset(&header, 0, sizeof header);
  header.capsule.CapsuleGuid = gSignedCapsuleGuid;
  header.capsule.HeaderSize = SIGNED_HEADER_SIZE;
  header.capsule.CapsuleImageSize = signedArea;
  return header;
}

// Input bytes stop short of the capsule header of a small image, which no
// mode lets them overwrite.
constexpr size_t kPackageRoom = ui::CapsuleOffset(ui::kSmallSignedArea);
// With the header at 0xD0F700 and the volume at 0xD00000, 0xF700 input bytes fit; a large image
// keeps this same limit.
constexpr size_t kMeVolumeRoom = ui::CapsuleOffset(ui::kSmallSignedArea) - ME_VOLUME_OFFSET;

}  // namespace

UpdateImageBuffers::UpdateImageBuffers()
    : small_{Erased(ui::kSmallSignedArea), ui::kSmallSignedArea},
      large_{Erased(ui::kLargeSignedArea), ui::kLargeSignedArea} {}

void UpdateImageBuffers::Write(uint8_t *at, const void *from, size_t size) {
  // Empty input may come with a null pointer, which memcpy must not get even for zero bytes.
  if (size == 0) return;
  std::memcpy(at, from, size);
  dirty_.push_back({at, size});
}

void UpdateImageBuffers::Undo() {
  // Refilling just the recorded ranges makes the cost follow the input's size, not the image's.
  for (const Dirty &d : dirty_) std::memset(d.at, 0xFF, d.size);
  dirty_.clear();
}

UpdateImage UpdateImageBuffers::Place(const uint8_t *input, size_t size) {
  Undo();
  // Empty input acts as mode 0: a small image holding just the capsule header.
  const uint8_t mode = size > 0 ? input[0] : 0;
  const uint8_t *bytes = size > 0 ? input + 1 : input;
  const size_t count = size > 0 ? size - 1 : 0;
  Buffer &image = (mode & kModeLarge) != 0 ? large_ : small_;
  uint8_t *base = image.bytes.get();

  if ((mode & kModeNoCapsule) == 0) {
    const ui::CapsuleHeader capsule = Capsule(image.size);
    Write(base + ui::CapsuleOffset(image.size), &capsule, sizeof capsule);
  }
  if ((mode & kModeMeVolume) != 0) {
    PACKAGE_CONTAINER container;
    std::memset(&container, 0, sizeof container);
    container.FirstBlockOffset = sizeof container;
    container.Version = PACKAGE_CONTAINER_VERSION;
    std::memcpy(container.Magic, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE);
    container.SignedAreaSize = image.size;
    Write(base, &container, sizeof container);  // the 0xFF after it is the end marker
    Write(base + ME_VOLUME_OFFSET, bytes, std::min(count, kMeVolumeRoom));
  } else {
    Write(base, bytes, std::min(count, kPackageRoom));
  }
  // The result points into this object's buffer, so it is good only until the next Place.
  return {base, image.size, mode};
}

}  // namespace fuzz
