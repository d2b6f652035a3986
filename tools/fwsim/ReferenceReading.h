// What fwsim reads of an EFI file by itself, independently of the driver:
// its Authenticode layout (the host's reader), its SHA-256, SHA-384 and
// SHA-512 digests by OpenSSL directly, and what each signature in it says
// (the tool's own reading of the PKCS#7). fwsim verify prints these beside
// the firmware's verdict, so they must not share the driver's code; nor do
// they need the platform, so they can be read while the firmware verifies.
//
// The three digests are made in one pass over the hashed bytes: each piece
// goes through all three while it is in cache, rather than the whole file
// three times over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SignatureReading.h"
#include "platform/secureboot/SignatureServiceRanges.h"

namespace fwsim {

inline constexpr const char *kReferenceDigestNames[] = {"sha256", "sha384", "sha512"};

struct ReferenceReading {
  std::optional<platform::dxe::authenticode::ImageLayout> layout;
  std::string layoutError;                    // why there is no layout
  std::vector<std::vector<uint8_t>> digests;  // by kReferenceDigestNames; empty ones without a layout
  std::vector<platform::dxe::authenticode::CertificateEntry> entries;  // the certificate table's
  std::vector<SignatureFacts> signatures;  // one for each entry; empty facts for one that is not PKCS#7
};

ReferenceReading ReadReference(std::span<const uint8_t> content);

// The SHA-256, SHA-384 and SHA-512 digests of the ranges, in that order, in
// one pass; all three empty if OpenSSL fails.
std::vector<std::vector<uint8_t>> ThreeDigests(const std::vector<platform::dxe::authenticode::Range> &ranges);

}  // namespace fwsim
