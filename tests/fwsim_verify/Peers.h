// Keys, certificates, signed images and signature lists made by tools no one
// here wrote (openssl, sbsign, osslsigncode, pesign, sbattach, efitools), in
// one temporary directory per test binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim_verify {

using Bytes = std::vector<uint8_t>;

struct Signer {
  std::string name;
  std::string key, cert;  // PEM files
  std::string der;        // DER file
  std::string issuer;     // the CA's PEM file when the signer is a leaf, else ""
};

// Self-signed, made once per name.
const Signer &SelfSigned(const std::string &name);
// A leaf of name issued by ca (a self-signed CA certificate), made once.
const Signer &IssuedBy(const std::string &name, const Signer &ca);

std::string Dir();
std::string Path(const std::string &file);
Bytes ReadFile(const std::string &path);
std::string WriteFile(const std::string &file, const Bytes &bytes);  // returns the path
// The command's exit status; output discarded.
int RunTool(const std::string &command);
// The command's stdout.
std::string Capture(const std::string &command);

// Signs in (a path) with the tool ("sbsign", "osslsigncode", "pesign"); the
// signed file's path, or "" when the tool failed.
std::string SignWith(const std::string &tool, const Signer &signer, const std::string &in);
// Appends a second signature by signer to a signed file (sbattach); the new path.
std::string AddSignature(const Signer &signer, const std::string &unsigned_, const std::string &signed_);
// pesign -h: the Authenticode SHA-256 as lowercase hex.
std::string PesignHash(const std::string &file);

// A self-signed time-stamping authority (extendedKeyUsage timeStamping,
// critical, as RFC 3161 asks), made once per name.
const Signer &TimestampAuthority(const std::string &name);
// Signs in (a path) with osslsigncode, an RFC 3161 timestamp from tsa at
// unixTime added by osslsigncode's own TSA; the signed file's path, or "".
std::string SignTimestamped(const Signer &signer, const Signer &tsa, const std::string &in, int64_t unixTime);
// The SHA-256 of the certificate's to-be-signed part, as a dbx
// EFI_CERT_X509_SHA256 entry holds it (openssl asn1parse picks the part).
Bytes TbsSha256(const Signer &signer);

}  // namespace fwsim_verify
