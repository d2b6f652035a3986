// Keys, certificates and PKCS#7 signatures made in-process with OpenSSL, and
// .auth files and signature lists built from them, so each case states
// exactly what it changes.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace platform_secureboot {

using Bytes = std::vector<uint8_t>;

struct SignOptions {
  const EVP_MD *digest = EVP_sha256();
  bool detached = true;
  bool contentInfo = false;         // keep the ContentInfo wrapper (efitools writes the bare SignedData)
  bool withoutCertificate = false;  // leave the signer's certificate out
};

class Signer {
 public:
  // Self-signed (a CA), or issued by issuer; expired: its validity ended yesterday.
  static Signer Make(const std::string &name, const Signer *issuer = nullptr, bool expired = false);
  Bytes Der() const;
  std::string Subject() const;  // "/CN=name"
  // A PKCS#7 SignedData over data by this signer, carrying its certificate and extra ones.
  Bytes Sign(const Bytes &data, const SignOptions &options = {}, const std::vector<const Signer *> &extra = {}) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

EFI_TIME Time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0);

// One list of entries of one size; each entry is owner GUID then data.
Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &data, const EFI_GUID &owner = {},
                    const Bytes &header = {});
// A 32-byte value with every byte b.
Bytes Hash32(uint8_t b);

// EFI_VARIABLE_AUTHENTICATION_2, then the data.
Bytes AuthFile(const EFI_TIME &time, const Bytes &signature, const Bytes &data);

}  // namespace platform_secureboot
