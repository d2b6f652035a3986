// Update images as an update application hands them over: the package magic
// at offset 8, an empty package, and a capsule header at the end of the
// signed area where the test puts one. Every other byte carries a pattern
// that depends on its offset, so a misplaced copy is visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/UpdateImage.h"

namespace fixtures {

class UpdateImageBuilder {
 public:
  // size bytes; large enough by default for either header to be looked for.
  explicit UpdateImageBuilder(size_t size = SIGNED_AREA_LARGE);

  // Magic, empty package and the header of a small (or large) signed area.
  static std::vector<uint8_t> Small();
  static std::vector<uint8_t> Large();

  UpdateImageBuilder &WithoutMagic();
  // The capsule header of a signed area of signedArea bytes.
  UpdateImageBuilder &SignedHeader(size_t signedArea, uint32_t headerSize = SIGNED_HEADER_SIZE,
                                   const EFI_GUID &guid = gSignedCapsuleGuid);
  UpdateImageBuilder &Put(size_t offset, const void *data, size_t length);

  static uint8_t PatternAt(size_t offset);
  std::vector<uint8_t> Build() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fixtures
