#include "platform/updateimage/Signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <exception>

#include "platform/core/Files.h"

namespace platform::updateimage {

namespace {

constexpr int kKeyBits = 3072;

std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::shared_ptr<EVP_PKEY> Own(EVP_PKEY *key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

struct MdCtx {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

struct Bio {
  BIO *bio;
  explicit Bio(BIO *b) : bio(b) {}
  ~Bio() { BIO_free(bio); }
  std::string Text() const {
    char *data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
  }
};

void CheckRsa3072(EVP_PKEY *key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) throw KeyError("the key is not an RSA key (RSA-3072 expected)");
  if (EVP_PKEY_get_bits(key) != kKeyBits) {
    throw KeyError("the key is RSA-" + std::to_string(EVP_PKEY_get_bits(key)) + " (RSA-3072 expected)");
  }
}

// OpenSSL's passphrase callback. It never lets an exception cross OpenSSL's
// C frames: it keeps it and the caller rethrows it. Without a source it
// declines, so OpenSSL never prompts on its own.
struct PassphraseCall {
  const PassphraseSource *source;
  bool asked = false;
  std::exception_ptr error;

  static int Callback(char *buffer, int size, int, void *user) {
    auto *call = static_cast<PassphraseCall *>(user);
    call->asked = true;
    if (call->source == nullptr || !*call->source) return -1;
    try {
      std::optional<std::string> passphrase = (*call->source)();
      if (!passphrase || passphrase->size() > static_cast<size_t>(size)) return -1;
      std::memcpy(buffer, passphrase->data(), passphrase->size());
      return static_cast<int>(passphrase->size());
    } catch (...) {
      call->error = std::current_exception();
      return -1;
    }
  }
};

}  // namespace

bool RsaKey::IsEncryptedPem(const std::string &pem) {
  return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

RsaKey::RsaKey(std::shared_ptr<EVP_PKEY> key, bool hasPrivate) : key_(std::move(key)), hasPrivate_(hasPrivate) {
  unsigned char *der = nullptr;
  int length = i2d_PUBKEY(key_.get(), &der);
  if (length <= 0) throw KeyError("cannot encode the public key: " + OpenSslError());
  unsigned int digestSize = 0;
  bool ok = EVP_Digest(der, static_cast<size_t>(length), id_.data(), &digestSize, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok || digestSize != id_.size()) throw KeyError("cannot digest the public key: " + OpenSslError());
}

RsaKey RsaKey::Generate() {
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kKeyBits));
  if (key == nullptr) throw KeyError("RSA key generation failed: " + OpenSslError());
  return RsaKey(Own(key), true);
}

RsaKey RsaKey::FromPem(const std::string &pem, const PassphraseSource &passphrase) {
  {
    PassphraseCall call{&passphrase, false, nullptr};
    Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(in.bio, nullptr, PassphraseCall::Callback, &call);
    if (call.error) {
      ERR_clear_error();
      std::rethrow_exception(call.error);
    }
    if (key != nullptr) {
      auto owned = Own(key);
      CheckRsa3072(key);
      return RsaKey(owned, true);
    }
    if (call.asked || IsEncryptedPem(pem)) {
      ERR_clear_error();
      throw KeyError(passphrase ? "an encrypted private key, and the passphrase does not open it"
                                : "an encrypted private key, and no passphrase was given");
    }
  }
  ERR_clear_error();
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY *key = PEM_read_bio_PUBKEY(in.bio, nullptr, nullptr, nullptr);
  if (key == nullptr) {
    ERR_clear_error();
    throw KeyError("not a PEM private or public key");
  }
  auto owned = Own(key);
  CheckRsa3072(key);
  return RsaKey(owned, false);
}

RsaKey RsaKey::Load(const std::filesystem::path &file, const PassphraseSource &passphrase) {
  std::string text;
  try {
    std::vector<uint8_t> bytes = ReadBinaryFile(file, kMaxKeyFile);
    text.assign(bytes.begin(), bytes.end());
  } catch (const FileError &e) {
    throw KeyError(e.what());
  }
  try {
    return FromPem(text, passphrase);
  } catch (const KeyError &e) {
    throw KeyError(file.string() + ": " + e.what());
  }
}

std::string RsaKey::PrivatePem() const {
  if (!hasPrivate_) throw KeyError("the key has no private half");
  Bio out(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(out.bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw KeyError("cannot encode the private key: " + OpenSslError());
  }
  return out.Text();
}

std::string RsaKey::PublicPem() const {
  Bio out(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(out.bio, key_.get()) != 1) throw KeyError("cannot encode the public key: " + OpenSslError());
  return out.Text();
}

RsaKey RsaKey::PublicOnly() const { return FromPem(PublicPem()); }

SignatureRecord RsaKey::Sign(std::initializer_list<Bytes> parts) const {
  if (!hasPrivate_) throw KeyError("signing needs the private key");
  MdCtx md;
  if (md.ctx == nullptr || EVP_DigestSignInit(md.ctx, nullptr, EVP_sha384(), nullptr, key_.get()) != 1) {
    throw KeyError("cannot start signing: " + OpenSslError());
  }
  for (Bytes part : parts) {
    if (EVP_DigestSignUpdate(md.ctx, part.data(), part.size()) != 1)
      throw KeyError("signing failed: " + OpenSslError());
  }
  SignatureRecord record{};
  std::memcpy(record.magic, kSignatureMagic, sizeof record.magic);
  record.algorithm = kAlgorithmRsa3072Sha384;
  record.signatureSize = kRsa3072SignatureSize;
  std::memcpy(record.keyId, id_.data(), id_.size());
  size_t size = sizeof record.signature;
  if (EVP_DigestSignFinal(md.ctx, record.signature, &size) != 1 || size != kRsa3072SignatureSize) {
    throw KeyError("signing failed: " + OpenSslError());
  }
  return record;
}

bool RsaKey::Verify(const SignatureRecord &record, std::initializer_list<Bytes> parts) const {
  if (!RecordProblem(record, id_).empty()) return false;
  MdCtx md;
  if (md.ctx == nullptr || EVP_DigestVerifyInit(md.ctx, nullptr, EVP_sha384(), nullptr, key_.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  for (Bytes part : parts) {
    if (EVP_DigestVerifyUpdate(md.ctx, part.data(), part.size()) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  bool ok = EVP_DigestVerifyFinal(md.ctx, record.signature, record.signatureSize) == 1;
  ERR_clear_error();
  return ok;
}

std::string RecordProblem(const SignatureRecord &record, const KeyId &expected) {
  if (std::memcmp(record.magic, kSignatureMagic, sizeof record.magic) != 0) return "no signature record";
  if (record.algorithm != kAlgorithmRsa3072Sha384) {
    return "unknown signature algorithm " + std::to_string(record.algorithm);
  }
  if (record.signatureSize != kRsa3072SignatureSize) {
    return "signature size " + std::to_string(record.signatureSize) + " (384 expected)";
  }
  if (std::memcmp(record.keyId, expected.data(), expected.size()) != 0) return "signed with another key";
  return "";
}

std::string HexKeyId(const KeyId &id) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace platform::updateimage
