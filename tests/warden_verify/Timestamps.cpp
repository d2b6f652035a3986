#include "Timestamps.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "DerEdit.h"
#include "support/PeImageBuilder.h"

namespace warden_verify {
namespace {

struct Pkcs7Free {
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

uint32_t Get32(const Der &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put32(Der &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// File offset of the certificate table's directory entry.
size_t CertificateDirectory(const Der &image) {
  const uint32_t pe = Get32(image, 60);
  const bool pe32 = (image[pe + 24] | image[pe + 25] << 8) == 0x10B;
  return pe + (pe32 ? 0x98 : 0xA8);
}

Pkcs7Ptr Parse(const Der &pkcs7) {
  const unsigned char *p = pkcs7.data();
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(pkcs7.size())));
}

PKCS7_SIGNER_INFO *FirstSigner(PKCS7 *p7) {
  STACK_OF(PKCS7_SIGNER_INFO) *infos = p7 ? PKCS7_get_signer_info(p7) : nullptr;
  return sk_PKCS7_SIGNER_INFO_num(infos) > 0 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
}

Der Encode(PKCS7 *p7) {
  unsigned char *out = nullptr;
  const int n = i2d_PKCS7(p7, &out);
  Der der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

std::string Hex(const Der &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

Der ReadFile(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Der Text(const std::string &s) { return Der(s.begin(), s.end()); }

Der Name(const std::string &commonName) {
  return Tlv(0x30, Tlv(0x31, Tlv(0x30, Concat({Tlv(0x06, {0x55, 0x04, 0x03}), Tlv(0x0C, Text(commonName))}))));
}

}  // namespace

Der SignatureOf(const Der &image) {
  const size_t dir = CertificateDirectory(image);
  const uint32_t at = Get32(image, dir);
  const uint32_t length = Get32(image, at);
  const Der entry(image.begin() + at + 8, image.begin() + at + length);
  const auto element = ReadDer(entry);
  return element ? element->Whole(entry) : Der{};
}

Der WithSignature(const Der &image, const Der &pkcs7) {
  const size_t dir = CertificateDirectory(image);
  Der out(image.begin(), image.begin() + Get32(image, dir));
  const Der entry = test_support::WinCertificate(pkcs7);
  out.insert(out.end(), entry.begin(), entry.end());
  Put32(out, dir + 4, static_cast<uint32_t>(entry.size()));
  return out;
}

Der SignatureValue(const Der &pkcs7) {
  Pkcs7Ptr p7 = Parse(pkcs7);
  PKCS7_SIGNER_INFO *si = FirstSigner(p7.get());
  if (si == nullptr) return {};
  return Der(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
}

Der WithUnsignedAttribute(const Der &pkcs7, const std::string &oid, const Der &value) {
  Pkcs7Ptr p7 = Parse(pkcs7);
  PKCS7_SIGNER_INFO *si = FirstSigner(p7.get());
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(oid.c_str(), 1), ASN1_OBJECT_free);
  if (si == nullptr || !object) return {};
  sk_X509_ATTRIBUTE_pop_free(si->unauth_attr, X509_ATTRIBUTE_free);
  si->unauth_attr = nullptr;
  X509_ATTRIBUTE *attribute = X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), V_ASN1_SEQUENCE, value.data(),
                                                           static_cast<int>(value.size()));
  if (attribute == nullptr) return {};
  const bool added = X509at_add1_attr(&si->unauth_attr, attribute) != nullptr;
  X509_ATTRIBUTE_free(attribute);
  return added ? Encode(p7.get()) : Der{};
}

Der WithCertificate(const Der &pkcs7, const Der &certificate) {
  Pkcs7Ptr p7 = Parse(pkcs7);
  const unsigned char *p = certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                X509_free);
  if (!p7 || !x || PKCS7_add_certificate(p7.get(), x.get()) != 1) return {};
  return Encode(p7.get());
}

Der TokenOver(const Der &data, const Signer &tsa, const std::string &chain) {
  static int n = 0;
  const std::string base = TempPath("ts" + std::to_string(n++));
  const std::string config = base + ".cnf", query = base + ".tsq", token = base + ".tst";
  std::ofstream(base + ".serial") << "01\n";
  std::ofstream(config) << "[ tsa ]\ndefault_tsa = local\n[ local ]\nserial = " << base
                        << ".serial\ndefault_policy = 1.3.6.1.4.1.32473.1\nother_policies = 1.3.6.1.4.1.32473.2\n"
                           "digests = sha256, sha384, sha512\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
                           "ess_cert_id_chain = no\ness_cert_id_alg = sha256\nsigner_digest = sha256\n";
  if (!Run("openssl ts -query -digest " + Hex(Hash("sha256", data)) + " -sha256 -cert -out " + query)) return {};
  if (!Run("openssl ts -reply -config " + config + " -queryfile " + query + " -signer " + tsa.cert + " -inkey " +
           tsa.key + (chain.empty() ? "" : " -chain " + chain) + " -token_out -out " + token))
    return {};
  return ReadFile(token);
}

Der WithCertificateChoice(const Der &token, const Der &choice) {
  // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms,
  // encapContentInfo, [0] certificates, ..., signerInfos } } }
  std::vector<Der> info = Children(token);
  if (info.size() != 2) return {};
  std::vector<Der> wrapper = Children(info[1]);
  if (wrapper.size() != 1) return {};
  std::vector<Der> signedData = Children(wrapper[0]);
  if (signedData.size() < 5 || signedData[3][0] != 0xA0) return {};
  const auto certificates = ReadDer(signedData[3]);
  signedData[3] = Tlv(0xA0, Concat({choice, certificates->Content(signedData[3])}));
  return Tlv(0x30, Concat({info[0], Tlv(0xA0, Tlv(0x30, Concat(signedData)))}));
}

Der AttributeCertificateChoice(uint8_t tag) {
  const Der algorithm =
      Tlv(0x30, Concat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), Tlv(0x05, {})}));
  const Der holder = Tlv(0x30, Tlv(0xA1, Tlv(0xA4, Name("holder"))));
  const Der issuer = Tlv(0xA0, Tlv(0x30, Tlv(0xA4, Name("attribute authority"))));
  const Der validity = Tlv(0x30, Concat({Tlv(0x18, Text("20200101000000Z")), Tlv(0x18, Text("20300101000000Z"))}));
  const Der role = Tlv(0x30, Concat({Tlv(0x06, {0x55, 0x04, 0x48}),
                                     Tlv(0x31, Tlv(0x30, Tlv(0xA1, Tlv(0x86, Text("urn:example:role")))))}));
  const Der info =
      Tlv(0x30, Concat({Tlv(0x02, {0x01}), holder, issuer, algorithm, Tlv(0x02, {0x2A}), validity, Tlv(0x30, role)}));
  Der signature(33, 0);  // a BIT STRING with no unused bits; not a real signature
  return Tlv(tag, Concat({info, algorithm, Tlv(0x03, signature)}));
}

Der OtherCertificateChoice() {
  return Tlv(0xA3,
             Concat({Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x03}), Tlv(0x04, Text("opaque"))}));
}

Der WithGenTimeYear(const Der &token, const std::string &year) {
  Der out = token;
  for (size_t i = 0; i + 17 <= out.size(); ++i) {
    if (out[i] != 0x18 || out[i + 1] != 0x0F || out[i + 16] != 'Z') continue;
    std::memcpy(&out[i + 2], year.data(), 4);
    return out;
  }
  return {};
}

Der Countersignature(const Der &data, const Signer &tsa, int64_t time) {
  std::unique_ptr<FILE, decltype(&fclose)> certFile(fopen(tsa.cert.c_str(), "r"), fclose);
  std::unique_ptr<FILE, decltype(&fclose)> keyFile(fopen(tsa.key.c_str(), "r"), fclose);
  if (!certFile || !keyFile) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> si(PKCS7_SIGNER_INFO_new(),
                                                                           PKCS7_SIGNER_INFO_free);
  if (!cert || !key || !si || PKCS7_SIGNER_INFO_set(si.get(), cert.get(), key.get(), EVP_sha256()) != 1) return {};
  // Each attribute value belongs to the SignerInfo once added.
  const Der digest = Hash("sha256", data);
  if (PKCS7_add_signed_attribute(si.get(), NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1)
    return {};
  ASN1_UTCTIME *when = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(time));
  if (when == nullptr || PKCS7_add_signed_attribute(si.get(), NID_pkcs9_signingTime, V_ASN1_UTCTIME, when) != 1) {
    ASN1_UTCTIME_free(when);
    return {};
  }
  ASN1_OCTET_STRING *md = ASN1_OCTET_STRING_new();
  if (md == nullptr || ASN1_OCTET_STRING_set(md, digest.data(), static_cast<int>(digest.size())) != 1 ||
      PKCS7_add_signed_attribute(si.get(), NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, md) != 1) {
    ASN1_OCTET_STRING_free(md);
    return {};
  }
  if (PKCS7_SIGNER_INFO_sign(si.get()) != 1) return {};
  unsigned char *out = nullptr;
  const int n = i2d_PKCS7_SIGNER_INFO(si.get(), &out);
  Der der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

}  // namespace warden_verify
