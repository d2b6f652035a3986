#include "platform/dxe/MeasurementDigest.h"

#include "platform/core/Text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// Driver-side code with C++ linkage, like the kit that defines it.
#include "kit/PeCoff.h"

namespace platform::dxe {
namespace {

struct File {
  const uint8_t *data;
  size_t size;
};

// A read past the end is refused whole, not shortened. Offset is compared first so the subtraction
// cannot wrap: with 1000 bytes, offset 990 and 16 wanted, 10 is less than 16.
EFI_STATUS EFIAPI ReadFile(VOID *handle, UINTN offset, UINTN *readSize, VOID *buffer) {
  const auto *f = static_cast<const File *>(handle);
  if (f == nullptr || readSize == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (offset > f->size || f->size - offset < *readSize) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, f->data + offset, *readSize);
  return EFI_SUCCESS;
}

template <typename T>
T At(const File &f, size_t offset) {
  T v{};
  std::memcpy(&v, f.data + offset, sizeof v);
  return v;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;  // offset, length

// The ranges in hashing order, or nullopt with the reason.
std::optional<Ranges> DigestRanges(const File &f, const PE_COFF_LOADER_IMAGE_CONTEXT &c, std::string *why) {
  const size_t pe = c.PeCoffHeaderOffset;
  const bool pe32 = c.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const size_t optional = pe + 24;
  const size_t checksum = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum);
  const size_t rvaCountAt = optional + (pe32 ? offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)
                                             : offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes));
  const size_t directory = optional + (pe32 ? offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory)
                                            : offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory));
  const size_t entry = directory + EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  const size_t headers = c.SizeOfHeaders;
  const bool hasEntry = At<uint32_t>(f, rvaCountAt) > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  const size_t afterHeaderGap = hasEntry ? entry + sizeof(EFI_IMAGE_DATA_DIRECTORY) : checksum + 4;
  if (headers > f.size || headers < afterHeaderGap) {
    *why = "SizeOfHeaders does not cover the optional header";
    return std::nullopt;
  }
  Ranges r{{0, checksum}};
  if (hasEntry) r.push_back({checksum + 4, entry - checksum - 4});
  r.push_back({afterHeaderGap, headers - afterHeaderGap});

  std::vector<EFI_IMAGE_SECTION_HEADER> sections(c.NumberOfSections);
  for (size_t i = 0; i < sections.size(); ++i)
    sections[i] = At<EFI_IMAGE_SECTION_HEADER>(f, c.SectionHeaderOffset + i * sizeof(EFI_IMAGE_SECTION_HEADER));
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto &a, const auto &b) { return a.PointerToRawData < b.PointerToRawData; });
  size_t hashed = headers;
  for (const EFI_IMAGE_SECTION_HEADER &s : sections) {
    if (s.SizeOfRawData == 0) continue;
    if (s.PointerToRawData > f.size || f.size - s.PointerToRawData < s.SizeOfRawData) {
      *why = "a section's raw data lies beyond the file";
      return std::nullopt;
    }
    r.push_back({s.PointerToRawData, s.SizeOfRawData});
    hashed += s.SizeOfRawData;
  }
  if (hashed > f.size) {
    *why = "the sections' raw data is larger than the file";
    return std::nullopt;
  }
  const size_t certificates = c.CertificateSize;
  if (f.size - hashed < certificates) {
    *why = "the certificate table overlaps the hashed data";
    return std::nullopt;
  }
  if (f.size - hashed > certificates) r.push_back({hashed, f.size - hashed - certificates});
  return r;
}

template <size_t N>
bool Hash(const File &f, const Ranges &ranges, const EVP_MD *md, std::array<uint8_t, N> *out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (const auto &[offset, length] : ranges)
    if (EVP_DigestUpdate(ctx.get(), f.data + offset, length) != 1) return false;
  unsigned size = 0;
  return EVP_DigestFinal_ex(ctx.get(), out->data(), &size) == 1 && size == N;
}

}  // namespace

std::optional<ImageDigests> AuthenticodeDigests(const uint8_t *data, size_t size, std::string *why) {
  File f{data, size};
  if (data == nullptr || size == 0) {
    *why = "no image";
    return std::nullopt;
  }
  PE_COFF_LOADER_IMAGE_CONTEXT c{};
  c.Handle = &f;
  c.ImageRead = ReadFile;
  const EFI_STATUS status = PeCoffLoaderGetImageInfo(&c);
  if (EFI_ERROR(status)) {
    *why = "not a PE/COFF image the firmware would load (status " + platform::Hex(status) + ")";
    return std::nullopt;
  }
  if (c.IsTeImage) {
    *why = "a TE image has no Authenticode digest";
    return std::nullopt;
  }
  const std::optional<Ranges> ranges = DigestRanges(f, c, why);
  if (!ranges) return std::nullopt;
  ImageDigests d;
  d.linkedBase = c.ImageAddress;
  d.subsystem = c.ImageType;
  if (!Hash(f, *ranges, EVP_sha256(), &d.sha256) || !Hash(f, *ranges, EVP_sha384(), &d.sha384)) {
    *why = "hashing failed";
    return std::nullopt;
  }
  return d;
}

}  // namespace platform::dxe
