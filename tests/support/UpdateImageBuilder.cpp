#include "UpdateImageBuilder.h"

#include <cstring>
#include <stdexcept>

namespace fixtures {

namespace {

constexpr char kPackageMagic[8] = {'_', 'Z', 'E', 'L', 'P', 'F', 'A', 'T'};
// The first block header follows the container's 32-byte head; a header of
// 0xFF bytes (control size = end marker) makes the package empty.
constexpr uint32_t kFirstBlockOffset = 32;
constexpr size_t kBlockHeaderSize = 48;

#pragma pack(push, 1)
struct CapsuleHeader {
  EFI_GUID capsuleGuid;
  uint32_t headerSize;
  uint32_t flags;
  uint32_t capsuleImageSize;
};
#pragma pack(pop)
static_assert(sizeof(CapsuleHeader) == 28);

}  // namespace

UpdateImageBuilder::UpdateImageBuilder(size_t size) : bytes_(size) {
  if (size < kFirstBlockOffset + kBlockHeaderSize) throw std::invalid_argument("image too small");
  for (size_t i = 0; i < size; ++i) bytes_[i] = PatternAt(i);
  Put(0, &kFirstBlockOffset, sizeof kFirstBlockOffset);
  Put(kMagicOffset, kPackageMagic, sizeof kPackageMagic);
  std::memset(bytes_.data() + kFirstBlockOffset, 0xFF, kBlockHeaderSize);
}

std::vector<uint8_t> UpdateImageBuilder::Small() { return UpdateImageBuilder().SignedHeader(kSmallSignedArea).Build(); }
std::vector<uint8_t> UpdateImageBuilder::Large() { return UpdateImageBuilder().SignedHeader(kLargeSignedArea).Build(); }

UpdateImageBuilder &UpdateImageBuilder::WithoutMagic() {
  const char other[8] = {'_', 'Z', 'E', 'L', 'P', 'F', 'A', 'X'};
  return Put(kMagicOffset, other, sizeof other);
}

UpdateImageBuilder &UpdateImageBuilder::SignedHeader(size_t signedArea, uint32_t headerSize, const EFI_GUID &guid) {
  CapsuleHeader header{guid, headerSize, 0, static_cast<uint32_t>(kCapsuleFromEnd)};
  return Put(signedArea - kCapsuleFromEnd, &header, sizeof header);
}

UpdateImageBuilder &UpdateImageBuilder::Put(size_t offset, const void *data, size_t length) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) throw std::out_of_range("past the image end");
  std::memcpy(bytes_.data() + offset, data, length);
  return *this;
}

uint8_t UpdateImageBuilder::PatternAt(size_t offset) {
  return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ 0x5A);
}

}  // namespace fixtures
