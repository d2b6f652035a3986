// The Authenticode digest of a PE/COFF file in the two banks the
// measurement service extends. The kit's image-information routine checks
// the file and finds its PE header; the ranges hashed are the signature
// service's reference layout from there (the whole file less the checksum,
// the certificate-table entry and the table itself, sections by
// PointerToRawData).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/measure/Tpm.h"

namespace platform::dxe {

struct ImageDigests {
  Sha256Digest sha256{};
  Sha384Digest sha384{};
  uint64_t linkedBase = 0;
  uint16_t subsystem = 0;
};

// nullopt with the reason in *why when the file is no PE/COFF image the
// digest can be taken of (TE images carry no Authenticode digest).
std::optional<ImageDigests> AuthenticodeDigests(const uint8_t *file, size_t size, std::string *why);

}  // namespace platform::dxe
