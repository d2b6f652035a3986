#include "UpdateImageBuilder.h"

#include <cstring>
#include <stdexcept>

namespace fixtures {

namespace {

// The first block header follows the container's head; a header of 0xFF
// bytes (control size = end marker) makes the package empty.
constexpr uint32_t kFirstBlockOffset = sizeof(PACKAGE_CONTAINER);

}  // namespace

UpdateImageBuilder::UpdateImageBuilder(size_t size) : bytes_(size) {
  if (size < kFirstBlockOffset + PACKAGE_BLOCK_HEADER_SIZE) throw std::invalid_argument("image too small");
  for (size_t i = 0; i < size; ++i) bytes_[i] = PatternAt(i);
  Put(offsetof(PACKAGE_CONTAINER, FirstBlockOffset), &kFirstBlockOffset, sizeof kFirstBlockOffset);
  Put(PACKAGE_MAGIC_OFFSET, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE);
  std::memset(bytes_.data() + kFirstBlockOffset, 0xFF, PACKAGE_BLOCK_HEADER_SIZE);
}

std::vector<uint8_t> UpdateImageBuilder::Small() {
  return UpdateImageBuilder().SignedHeader(SIGNED_AREA_SMALL).Build();
}
std::vector<uint8_t> UpdateImageBuilder::Large() {
  return UpdateImageBuilder().SignedHeader(SIGNED_AREA_LARGE).Build();
}

UpdateImageBuilder &UpdateImageBuilder::WithoutMagic() {
  // The magic with its last byte changed.
  uint8_t other = static_cast<uint8_t>(PACKAGE_MAGIC[PACKAGE_MAGIC_SIZE - 1] ^ 0x02);
  return Put(PACKAGE_MAGIC_OFFSET + PACKAGE_MAGIC_SIZE - 1, &other, sizeof other);
}

UpdateImageBuilder &UpdateImageBuilder::SignedHeader(size_t signedArea, uint32_t headerSize, const EFI_GUID &guid) {
  const SIGNED_CAPSULE_HEADER header{guid, headerSize, 0, static_cast<uint32_t>(signedArea)};
  return Put(SignedHeaderOffset(static_cast<uint32_t>(signedArea)), &header, sizeof header);
}

// The second test subtracts instead of adding, so a huge offset or length cannot wrap round and
// pass. A write ending exactly at the image end is allowed.
UpdateImageBuilder &UpdateImageBuilder::Put(size_t offset, const void *data, size_t length) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) throw std::out_of_range("past the image end");
  std::memcpy(bytes_.data() + offset, data, length);
  return *this;
}

// Folding in the higher offset bytes keeps the pattern from simply repeating every 256 bytes:
// offset 0 gives 0x5A, offset 0x100 gives 0x5B.
uint8_t UpdateImageBuilder::PatternAt(size_t offset) {
  return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ 0x5A);
}

}  // namespace fixtures
