#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

#include "platform/secureboot/SignatureServiceDer.h"

namespace platform_secureboot {
namespace {

void Check(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

}  // namespace

Signer Signer::Make(const std::string &name, const Signer *issuer, bool expired) {
  Signer s;
  s.key_.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
  Check(s.key_ != nullptr, "key");
  s.cert_.reset(X509_new(), X509_free);
  X509 *x = s.cert_.get();
  static long serial = 1;
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), expired ? -3 * 86400 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), expired ? -86400 : 86400);
  X509_NAME *subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert_.get()) : subject);
  X509_set_pubkey(x, s.key_.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer->cert_.get() : x, x, nullptr, nullptr, 0);
  X509_EXTENSION *bc =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, issuer ? "CA:FALSE" : "critical,CA:TRUE");
  Check(bc != nullptr, "extension");
  X509_add_ext(x, bc, -1);
  X509_EXTENSION_free(bc);
  Check(X509_sign(x, issuer ? issuer->key_.get() : s.key_.get(), EVP_sha256()) > 0, "certificate");
  return s;
}

Bytes Signer::Der() const {
  unsigned char *out = nullptr;
  const int n = i2d_X509(cert_.get(), &out);
  Bytes der(out, out + n);
  OPENSSL_free(out);
  return der;
}

std::string Signer::Subject() const {
  char buffer[256];
  X509_NAME_oneline(X509_get_subject_name(cert_.get()), buffer, sizeof buffer);
  return buffer;
}

Bytes Signer::Sign(const Bytes &data, const SignOptions &o, const std::vector<const Signer *> &extra) const {
  const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL | (o.detached ? PKCS7_DETACHED : 0) |
                    (o.withoutCertificate ? PKCS7_NOCERTS : 0);
  PKCS7 *p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
  Check(p7 != nullptr, "PKCS7_sign");
  Check(PKCS7_sign_add_signer(p7, cert_.get(), key_.get(), o.digest, flags) != nullptr, "signer");
  for (const Signer *e : extra) PKCS7_add_certificate(p7, e->cert_.get());
  BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  Check(PKCS7_final(p7, in, flags) == 1, "PKCS7_final");
  BIO_free(in);
  unsigned char *out = nullptr;
  const int n = i2d_PKCS7(p7, &out);
  PKCS7_free(p7);
  Bytes whole(out, out + n);
  OPENSSL_free(out);
  if (o.contentInfo) return whole;
  // ContentInfo ::= SEQUENCE { OID, [0] EXPLICIT SignedData }: the SignedData alone.
  auto ci = platform::dxe::der::Read(whole);
  auto oid = platform::dxe::der::Read(ci->content);
  auto tagged = platform::dxe::der::Read(ci->content.subspan(oid->whole.size()));
  return Bytes(tagged->content.begin(), tagged->content.end());
}

EFI_TIME Time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &data, const EFI_GUID &owner, const Bytes &header) {
  const uint32_t entry = static_cast<uint32_t>(16 + (data.empty() ? 32 : data[0].size()));
  const uint32_t size = static_cast<uint32_t>(28 + header.size() + entry * data.size());
  const EFI_SIGNATURE_LIST h{type, size, static_cast<UINT32>(header.size()), entry};
  Bytes out(reinterpret_cast<const uint8_t *>(&h), reinterpret_cast<const uint8_t *>(&h) + sizeof h);
  out.insert(out.end(), header.begin(), header.end());
  for (const Bytes &d : data) {
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(&owner), reinterpret_cast<const uint8_t *>(&owner) + 16);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

Bytes Hash32(uint8_t b) { return Bytes(32, b); }

Bytes AuthFile(const EFI_TIME &time, const Bytes &signature, const Bytes &data) {
  Bytes out(reinterpret_cast<const uint8_t *>(&time), reinterpret_cast<const uint8_t *>(&time) + sizeof time);
  const uint32_t length = static_cast<uint32_t>(WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE + signature.size());
  const uint16_t revision = 0x0200, type = 0x0EF1;
  out.insert(out.end(), reinterpret_cast<const uint8_t *>(&length), reinterpret_cast<const uint8_t *>(&length) + 4);
  out.insert(out.end(), reinterpret_cast<const uint8_t *>(&revision), reinterpret_cast<const uint8_t *>(&revision) + 2);
  out.insert(out.end(), reinterpret_cast<const uint8_t *>(&type), reinterpret_cast<const uint8_t *>(&type) + 2);
  out.insert(out.end(), reinterpret_cast<const uint8_t *>(&gEfiCertPkcs7Guid),
             reinterpret_cast<const uint8_t *>(&gEfiCertPkcs7Guid) + 16);
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace platform_secureboot
