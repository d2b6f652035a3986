// The kit's PE/COFF image-information routine over a fuzzed file, read only
// through a callback that serves an exact-size copy: whatever it reports as
// a well-formed image must lie in the file, and a refusal must name itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/PeCoff.h"
#include "support/Check.h"

namespace {

// The image context carries a pointer to this as its Handle. It only borrows the bytes, so the
// copy it points into must outlive each call that reads through it.
struct File {
  const uint8_t *data;
  size_t size;
};

// Serves a request whole or not at all: there are no short reads, and a refusal sets *Size to 0
// and leaves Buffer untouched.
EFI_STATUS EFIAPI Read(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer) {
  const File *file = static_cast<const File *>(Handle);
  // Testing Offset first keeps the subtraction from wrapping. In a 100-byte file, 20 bytes at
  // offset 90 are refused because 20 > 10; zero bytes at offset 100 pass.
  if (Offset > file->size || *Size > file->size - Offset) {
    *Size = 0;
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, file->data + Offset, *Size);
  return EFI_SUCCESS;
}

bool InFile(uint64_t offset, uint64_t size, size_t fileSize) { return offset <= fileSize && size <= fileSize - offset; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> copy(data, data + size);
  File file{copy.data(), copy.size()};
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  std::memset(&c, 0, sizeof(c));
  c.Handle = &file;
  c.ImageRead = Read;
  const EFI_STATUS status = PeCoffLoaderGetImageInfo(&c);
  fuzz::Trace("status %llx machine %x te %d\n", static_cast<unsigned long long>(status), c.Machine, c.IsTeImage);
  if (EFI_ERROR(status)) {
    FUZZ_CHECK(status == EFI_LOAD_ERROR || status == EFI_UNSUPPORTED, "an unexpected refusal");
    FUZZ_CHECK(c.ImageError == status, "the refusal is not recorded");
    if (status == EFI_UNSUPPORTED) {
      FUZZ_CHECK(c.Machine != 0x014C && c.Machine != 0x8664 && c.Machine != 0x0EBC && c.Machine != 0xAA64,
                 "a supported machine refused as unsupported");
    }
    return 0;
  }
  FUZZ_CHECK(c.ImageError == EFI_SUCCESS, "a stale error");
  FUZZ_CHECK(InFile(0, c.SizeOfHeaders, size), "headers past the file");
  FUZZ_CHECK(InFile(c.SectionHeaderOffset, 40ull * c.NumberOfSections, size), "section table past the file");
  if (!c.IsTeImage) {
    FUZZ_CHECK(c.Magic == 0x10B || c.Magic == 0x20B, "a PE image of another Magic");
    FUZZ_CHECK(c.SectionHeaderOffset + 40ull * c.NumberOfSections <= c.SizeOfHeaders, "section table past the headers");
  }
  FUZZ_CHECK(InFile(c.CertificateOffset, c.CertificateSize, size), "certificate table past the file");
  const uint64_t adjust = c.IsTeImage ? c.TeStrippedSize - 40ull : 0;
  for (uint32_t i = 0; i < c.NumberOfSections; ++i) {
    uint32_t raw[2];  // SizeOfRawData, PointerToRawData
    std::memcpy(raw, copy.data() + c.SectionHeaderOffset + 40ull * i + 16, sizeof(raw));
    if (raw[0] == 0) continue;
    FUZZ_CHECK(raw[1] >= adjust && InFile(raw[1] - adjust, raw[0], size),
               "section data past the file: " + std::to_string(i));
  }
  // The same file gives the same answer.
  PE_COFF_LOADER_IMAGE_CONTEXT again;
  std::memset(&again, 0, sizeof(again));
  again.Handle = &file;
  again.ImageRead = Read;
  FUZZ_CHECK(PeCoffLoaderGetImageInfo(&again) == EFI_SUCCESS && std::memcmp(&again, &c, sizeof(c)) == 0,
             "a second call differs");
  return 0;
}
