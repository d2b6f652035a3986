// Update images as an update application hands them over: the package magic
// at offset 8, an empty package, and a capsule header at the end of the
// signed area where the test puts one. Every other byte carries a pattern
// that depends on its offset, so a misplaced copy is visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}

namespace fixtures {

class UpdateImageBuilder {
 public:
  static constexpr size_t kSmallSignedArea = 0xD10000;
  static constexpr size_t kLargeSignedArea = 0x1320000;
  static constexpr size_t kCapsuleFromEnd = 0x900;  // capsule header to end of signed area
  static constexpr uint32_t kCapsuleHeaderSize = 0x800;
  static constexpr size_t kMagicOffset = 8;
  static constexpr EFI_GUID kSignedCapsuleGuid = {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

  // size bytes; large enough by default for either header to be looked for.
  explicit UpdateImageBuilder(size_t size = kLargeSignedArea);

  // Magic, empty package and the header of a small (or large) signed area.
  static std::vector<uint8_t> Small();
  static std::vector<uint8_t> Large();

  UpdateImageBuilder &WithoutMagic();
  // The capsule header of a signed area of signedArea bytes.
  UpdateImageBuilder &SignedHeader(size_t signedArea, uint32_t headerSize = kCapsuleHeaderSize,
                                   const EFI_GUID &guid = kSignedCapsuleGuid);
  UpdateImageBuilder &Put(size_t offset, const void *data, size_t length);

  static uint8_t PatternAt(size_t offset);
  std::vector<uint8_t> Build() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fixtures
