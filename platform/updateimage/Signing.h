// The board's signing scheme: RSA-3072, PKCS#1 v1.5 padding, SHA-384, the
// format of SignatureRecord. The private key signs update images (fwsim
// pack); the public key is what the board's SMM side and flash service trust.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/updateimage/Layout.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace platform::updateimage {

// Big enough for any PEM key file; a longer file is not a key.
inline constexpr size_t kMaxKeyFile = 64 * 1024;

class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 32>;
// The passphrase of an encrypted private key, asked for only when the key
// is encrypted; nullopt (or no source) when there is none to be had.
using PassphraseSource = std::function<std::optional<std::string>()>;
using Bytes = std::span<const uint8_t>;

class RsaKey {
 public:
  // A fresh RSA-3072 key pair.
  static RsaKey Generate();
  // PEM private key (PKCS#8 or traditional, encrypted or not) or PEM public
  // key. Anything that is not an RSA-3072 key, and an encrypted key without
  // its passphrase, is refused with a KeyError.
  static RsaKey FromPem(const std::string &pem, const PassphraseSource &passphrase = {});
  static RsaKey Load(const std::filesystem::path &file, const PassphraseSource &passphrase = {});
  // True when pem holds an encrypted private key (read without decrypting).
  static bool IsEncryptedPem(const std::string &pem);

  bool HasPrivate() const { return hasPrivate_; }
  std::string PrivatePem() const;  // unencrypted; KeyError without the private half
  std::string PublicPem() const;
  RsaKey PublicOnly() const;
  const KeyId &Id() const { return id_; }

  // Signs the concatenation of the parts.
  SignatureRecord Sign(std::initializer_list<Bytes> parts) const;
  // True when record is this key's valid signature over the parts.
  bool Verify(const SignatureRecord &record, std::initializer_list<Bytes> parts) const;

 private:
  RsaKey(std::shared_ptr<EVP_PKEY> key, bool hasPrivate);
  std::shared_ptr<EVP_PKEY> key_;
  bool hasPrivate_ = false;
  KeyId id_{};
};

// Why a record does not even name a signature by this key, or "" when it
// does (the signature itself may still be wrong).
std::string RecordProblem(const SignatureRecord &record, const KeyId &expected);

std::string HexKeyId(const KeyId &id);

}  // namespace platform::updateimage
