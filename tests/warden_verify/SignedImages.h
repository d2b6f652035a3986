// Keys made with openssl and images signed by sbsign and osslsigncode, in a
// temporary directory per test binary.
#pragma once

#include <string>
#include <vector>

namespace warden_verify {

struct Signer {
  std::string key;
  std::string cert;  // PEM
  std::vector<uint8_t> der;
};

// A self-signed signer, made once per name.
const Signer &SelfSigned(const std::string &name);
// Signs file with the tool ("sbsign" or "osslsigncode"); empty on failure.
std::vector<uint8_t> SignWith(const std::string &tool, const Signer &signer, const std::vector<uint8_t> &file);

}  // namespace warden_verify
