#include "platform/measure/MeasurementDigest.h"

#include "platform/core/Text.h"
#include "platform/secureboot/SignatureServiceRanges.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Driver-side code with C++ linkage, like the kit that defines it.
#include "kit/PeCoff.h"

namespace platform::dxe {
namespace {

struct File {
  const uint8_t *data;
  size_t size;
};

EFI_STATUS EFIAPI ReadFile(VOID *handle, UINTN offset, UINTN *readSize, VOID *buffer) {
  const auto *f = static_cast<const File *>(handle);
  if (f == nullptr || readSize == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (offset > f->size || f->size - offset < *readSize) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, f->data + offset, *readSize);
  return EFI_SUCCESS;
}

template <size_t N>
bool Hash(const std::vector<authenticode::Range> &ranges, const char *algorithm, std::array<uint8_t, N> *out) {
  const std::vector<uint8_t> digest = authenticode::RangesDigest(ranges, algorithm);
  if (digest.size() != N) return false;
  std::copy(digest.begin(), digest.end(), out->begin());
  return true;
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
  // The kit has checked the headers, section table, sections and certificate
  // table against the file; only the sections overrunning the table remain.
  const std::optional<authenticode::ImageLayout> layout =
      authenticode::LayOutAt({data, size}, c.PeCoffHeaderOffset, why);
  if (!layout) return std::nullopt;
  if (layout->hashedEnd > size) {
    *why = "the sections' raw data is larger than the file";
    return std::nullopt;
  }
  if (size - layout->hashedEnd < c.CertificateSize) {
    *why = "the certificate table overlaps the hashed data";
    return std::nullopt;
  }
  ImageDigests d;
  d.linkedBase = c.ImageAddress;
  d.subsystem = c.ImageType;
  if (!Hash(layout->ranges, "sha256", &d.sha256) || !Hash(layout->ranges, "sha384", &d.sha384)) {
    *why = "hashing failed";
    return std::nullopt;
  }
  return d;
}

}  // namespace platform::dxe
