// The Authenticode layout of a PE file as the host sees it, independent of
// the driver: the ranges its digest covers (headers without CheckSum and the
// Certificate Table entry, sections by PointerToRawData, trailing data before
// the certificate table), that digest by OpenSSL directly, and the
// certificate table's entries. Everything is bounded by the file; a file the
// reader cannot lay out gives nullopt and the reason.
//
// Kept apart from the kit's PeCoffLoaderGetImageInfo and Warden's range
// builder on purpose: it is the reference the driver is measured against
// (fwsim verify prints these digests beside the firmware's verdict, and the
// verification benchmark hashes through it as its floor), so it must not
// share the code whose faults it would hide. The measurement model hashes
// through it too, after the kit has checked the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::dxe::authenticode {

using Range = std::span<const uint8_t>;

struct ImageLayout {
  std::vector<Range> ranges;
  uint32_t certificateOffset = 0;  // 0 and 0 for an unsigned file
  uint32_t certificateSize = 0;
  // SizeOfHeaders plus every section's raw data: where the trailing data
  // starts. Past the file's size less the certificate table's, the sections
  // overrun the table.
  uint64_t hashedEnd = 0;
};

std::optional<ImageLayout> LayOut(std::span<const uint8_t> file, std::string *why = nullptr);
// The same with the PE signature at peOffset, as a caller that found it
// already (the firmware takes offset 0 when there is no MZ header).
std::optional<ImageLayout> LayOutAt(std::span<const uint8_t> file, uint32_t peOffset, std::string *why = nullptr);

// "sha1", "sha256", "sha384" or "sha512" over the ranges, each handed to the
// digest where it lies.
std::vector<uint8_t> RangesDigest(const std::vector<Range> &ranges, const std::string &algorithm);

struct CertificateEntry {
  uint32_t offset;  // in the file
  uint32_t length;  // dwLength
  uint16_t revision;
  uint16_t type;
  Range signedData;  // PKCS#7 data of a WIN_CERT_TYPE_PKCS_SIGNED_DATA entry, else empty
};

// The table's entries in order, each 8-aligned after the one before; the
// walk stops at the first entry that does not fit.
std::vector<CertificateEntry> CertificateEntries(std::span<const uint8_t> file, const ImageLayout &layout);

}  // namespace platform::dxe::authenticode
