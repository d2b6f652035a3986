// The OpenSSL work behind the signature service model: Authenticode
// signatures (PKCS#7 SignedData over SpcIndirectDataContent), chains built
// from the signature's own certificates, and timestamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::dxe::authenticode {

using Bytes = std::span<const uint8_t>;
using Der = std::vector<uint8_t>;

// 0..3 for SHA-1/256/384/512, 0xFF for another algorithm; nullopt when the
// data is not an Authenticode signature.
std::optional<uint8_t> DigestAlgorithmIndex(Bytes signedData);
bool VerifiedBy(Bytes signedData, Bytes digest, Bytes certificate);
// The dbx entry (a certificate, or a TBS hash then a time) names a
// certificate of the signer's chain or, among dbCertificates, the one that
// issued its top.
bool RevokedBy(Bytes signedData, Bytes entry, const std::vector<Bytes> &dbCertificates);
// Signing time in seconds since 1970 when a timestamp verifies and chains to
// the certificate.
std::optional<int64_t> TimestampedBy(Bytes signedData, Bytes certificate);
std::vector<Der> SignerChain(Bytes signedData);
std::vector<Der> AllCertificates(Bytes signedData);

}  // namespace platform::dxe::authenticode
