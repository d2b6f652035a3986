// Keys made with openssl and images signed by sbsign and osslsigncode, in a
// temporary directory per test binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}

namespace warden_verify {

struct Signer {
  std::string key;
  std::string cert;  // PEM
  std::vector<uint8_t> der;
};

// A path for name in the binary's temporary directory.
std::string TempPath(const std::string &name);
// A self-signed signer, made once per name.
const Signer &SelfSigned(const std::string &name);
// Signs file with the tool ("sbsign" or "osslsigncode"); empty on failure.
std::vector<uint8_t> SignWith(const std::string &tool, const Signer &signer, const std::vector<uint8_t> &file);

// What an issued certificate is for: a code signer, an authority that
// issues others, or a time-stamp authority (extended key usage timeStamping,
// critical, as RFC 3161 asks).
enum class Role { CodeSigner, Authority, TimeStamping };
// A certificate for name issued by issuer, made once per name.
const Signer &IssuedBy(const std::string &name, const Signer &issuer, Role role);
// A PEM file holding the signers' certificates, in order.
std::string PemFile(const std::vector<const Signer *> &certificates);

struct OsslsignOptions {
  std::string certs = {};       // PEM file of the certificates to carry; the signer's alone when empty
  const Signer *tsa = nullptr;  // osslsigncode's own time-stamp authority, none when null
  std::string tsaCerts = {};    // its certificates, the authority's first
  int64_t tsaTime = 0;          // the time it stamps, seconds since 1970
};
// An Authenticode signature by osslsigncode, timestamped (RFC 3161) when
// options name an authority; empty on failure.
std::vector<uint8_t> Osslsign(const Signer &signer, const std::vector<uint8_t> &file, const OsslsignOptions &options);

// The certificate's to-be-signed part exactly as its DER holds it.
std::vector<uint8_t> RawTbs(const std::vector<uint8_t> &certificate);
// The to-be-signed part as OpenSSL encodes it afresh (canonical DER).
std::vector<uint8_t> ReencodedTbs(const std::vector<uint8_t> &certificate);
// The hash ("sha256", "sha384", "sha512") of bytes.
std::vector<uint8_t> Hash(const std::string &algorithm, const std::vector<uint8_t> &bytes);

// A UTC time as an EFI_TIME.
EFI_TIME UtcTime(int64_t seconds);
// A dbx certificate-hash entry (EFI_CERT_X509_SHA256/384/512): the hash of
// tbs, then the time of revocation (all zero: revoked whenever signed).
std::vector<uint8_t> CertificateHashEntry(const std::string &algorithm, const std::vector<uint8_t> &tbs,
                                          const EFI_TIME &revokedAt = EFI_TIME{});

// Valid BER that DER would write otherwise, in a to-be-signed part.
enum class LongForm {
  TbsHeader,  // the TBS's own length with a leading zero octet
  Version,    // the [0] version's length 3 in long form (81 03)
};
// signer's certificate with its TBS rewritten so, signed again by issuer;
// the key is the signer's.
Signer NonCanonical(const Signer &signer, const Signer &issuer, LongForm where);

}  // namespace warden_verify
