// What the tool reads of an Authenticode signature by itself, apart from the
// signature service whose answers it explains: the digest the signer signed,
// the signer and the time of the signature's RFC 3161 timestamp. The outer PKCS#7 is
// read with OpenSSL's PKCS#7 parser (its content is SpcIndirectDataContent,
// which CMS does not take), the timestamp token with CMS.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwsim {

struct SignedDigest {
  std::string algorithm;  // "sha1", "sha256", "sha384" or "sha512"
  std::vector<uint8_t> digest;
};

// What the tool reads of one signature, from one parse of it (a parse
// decodes every certificate the signature carries, the dearest part).
struct SignatureFacts {
  // The digest algorithm SpcIndirectDataContent's DigestInfo names (an
  // OpenSSL NID); nullopt when the data is not an Authenticode signature.
  std::optional<int> digestNid;
  // The DigestInfo of SpcIndirectDataContent; nullopt when the data is not
  // an Authenticode signature or names another algorithm.
  std::optional<SignedDigest> signedDigest;
  // genTime of the RFC 3161 token (unsigned attribute 1.3.6.1.4.1.311.3.3.1)
  // whose message imprint covers this signature's value, in seconds since
  // 1970 UTC; nullopt when there is none. Whether the token's signer is
  // trusted is the firmware's question, not this reading's.
  std::optional<int64_t> timestampTime;
  // Subject of the certificate the one SignerInfo names by issuer and
  // serial number (OpenSSL's one-line form); nullopt when the signature
  // carries no such certificate.
  std::optional<std::string> signerSubject;
};

SignatureFacts ReadSignature(std::span<const uint8_t> signedData);

// "sha1", "sha256", "sha384" or "sha512" for the NID of one; nullptr for another.
const char *DigestNameOf(int nid);

}  // namespace fwsim
