#include "platform/secureboot/SignatureServiceCrypto.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/secureboot/SignatureServiceDer.h"

namespace platform::dxe::authenticode {
namespace {

// Decoded objects are only read, never changed, so one decoding can serve
// several questions.
using Pkcs7Ptr = std::shared_ptr<PKCS7>;
using X509Ptr = std::shared_ptr<X509>;

constexpr size_t kMaxChain = 32;
constexpr const char *kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char *kRfc3161Token = "1.3.6.1.4.1.311.3.3.1";

// The firmware asks several questions in a row about one signature (its
// digest algorithm, then whether db verifies it) and about the same db
// certificate for every image, and decoding (each certificate's key above
// all) costs more than the answers: the last bytes decoded of each kind are
// kept with their decoding.
template <typename T>
struct LastDecoded {
  std::vector<uint8_t> bytes;
  std::shared_ptr<T> value;
  bool Holds(Bytes data) const {
    return value && bytes.size() == data.size() && std::equal(bytes.begin(), bytes.end(), data.begin());
  }
};

Pkcs7Ptr ParsePkcs7(Bytes data) {
  thread_local LastDecoded<PKCS7> last;
  if (last.Holds(data)) return last.value;
  const unsigned char *p = data.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(data.size())), PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  last = {std::vector<uint8_t>(data.begin(), data.end()), p7};
  return p7;
}

X509Ptr ParseCertificate(Bytes data) {
  thread_local LastDecoded<X509> last;
  if (last.Holds(data)) return last.value;
  const unsigned char *p = data.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(data.size())), X509_free);
  if (!x || p != data.data() + data.size()) return nullptr;
  last = {std::vector<uint8_t>(data.begin(), data.end()), x};
  return x;
}

// The DER of the signed content (SpcIndirectDataContent), tag included.
std::optional<Bytes> IndirectData(PKCS7 *p7) {
  PKCS7 *content = p7->d.sign->contents;
  if (content == nullptr || content->type == nullptr) return std::nullopt;
  char oid[64];
  OBJ_obj2txt(oid, sizeof oid, content->type, 1);
  if (std::strcmp(oid, kSpcIndirectData) != 0) return std::nullopt;
  ASN1_TYPE *other = content->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) return std::nullopt;
  return Bytes(other->value.sequence->data, static_cast<size_t>(other->value.sequence->length));
}

// SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }.
struct DigestInfo {
  int nid;
  Bytes digest;
};

std::optional<DigestInfo> ReadDigestInfo(Bytes indirect) {
  auto outer = der::Read(indirect);
  if (!outer || outer->tag != 0x30) return std::nullopt;
  auto data = der::Read(outer->content);
  if (!data) return std::nullopt;
  auto info = der::Read(outer->content.subspan(data->whole.size()));
  if (!info || info->tag != 0x30) return std::nullopt;
  auto algorithm = der::Read(info->content);
  if (!algorithm || algorithm->tag != 0x30) return std::nullopt;
  auto digest = der::Read(info->content.subspan(algorithm->whole.size()));
  if (!digest || digest->tag != 0x04) return std::nullopt;
  auto oid = der::Read(algorithm->content);
  if (!oid || oid->tag != 0x06) return std::nullopt;
  const unsigned char *p = oid->whole.data();
  ASN1_OBJECT *object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid->whole.size()));
  if (object == nullptr) return std::nullopt;
  const int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  return DigestInfo{nid, digest->content};
}

X509 *Signer(PKCS7 *p7) {
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return nullptr;
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  STACK_OF(X509) *certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *c = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(c), si->issuer_and_serial->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get_serialNumber(c), si->issuer_and_serial->serial) == 0)
      return c;
  }
  return nullptr;
}

bool Issued(X509 *issuer, X509 *subject) {
  if (X509_check_issued(issuer, subject) != X509_V_OK) return false;
  EVP_PKEY *key = X509_get0_pubkey(issuer);
  return key != nullptr && X509_verify(subject, key) == 1;
}

// From start up through the issuers the signature carries.
std::vector<X509 *> ChainOf(X509 *start, STACK_OF(X509) * certs) {
  std::vector<X509 *> chain{start};
  while (chain.size() < kMaxChain) {
    X509 *top = chain.back();
    if (X509_check_issued(top, top) == X509_V_OK) break;  // self-issued
    X509 *next = nullptr;
    for (int i = 0; i < sk_X509_num(certs) && next == nullptr; ++i) {
      X509 *c = sk_X509_value(certs, i);
      bool seen = false;
      for (X509 *s : chain) seen = seen || X509_cmp(s, c) == 0;
      if (!seen && Issued(c, top)) next = c;
    }
    if (next == nullptr) break;
    chain.push_back(next);
  }
  return chain;
}

// The anchor is a certificate of the chain or the issuer of its top.
bool Reaches(const std::vector<X509 *> &chain, X509 *anchor) {
  for (X509 *c : chain)
    if (X509_cmp(c, anchor) == 0) return true;
  return Issued(anchor, chain.back());
}

// The signature over the content verifies with the signer's key (no chain,
// no dates: those are judged here, not by OpenSSL's verifier).
bool SignatureVerifies(PKCS7 *p7, Bytes content) {
  BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  if (in == nullptr) return false;
  const int ok = PKCS7_verify(p7, nullptr, nullptr, in, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOCHAIN);
  BIO_free(in);
  return ok == 1;
}

// Authenticode signs the content of SpcIndirectDataContent, without its tag
// and length.
std::optional<Bytes> SignedContent(Bytes indirect) {
  auto outer = der::Read(indirect);
  if (!outer) return std::nullopt;
  return outer->content;
}

std::optional<int64_t> ToSeconds(const ASN1_TIME *time) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

PKCS7_SIGNER_INFO *OnlySignerInfo(PKCS7 *p7) {
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(infos, 0);
}

bool DigestEquals(const EVP_MD *md, Bytes data, Bytes expected) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return false;
  return n == expected.size() && std::memcmp(out, expected.data(), n) == 0;
}

struct CmsFree {
  void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
struct CertificatesFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }  // the certificates stay the token's
};
struct TstInfoFree {
  void operator()(TS_TST_INFO *t) const { TS_TST_INFO_free(t); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), CertificatesFree>;
using SignersPtr = std::unique_ptr<STACK_OF(X509), SignersFree>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, TstInfoFree>;

// One RFC 3161 token (a CMS SignedData over a TSTInfo): read with CMS,
// which keeps certificate choices that are not X.509 certificates (the
// attribute certificates public authorities add) where PKCS#7 refuses the
// whole token; only the X.509 certificates take part. The token's time when
// its one signature verifies, its imprint is of the outer signature value,
// and its signer chains to the anchor.
std::optional<int64_t> OneTokenTime(Bytes token, Bytes signatureValue, X509 *anchor) {
  const unsigned char *p = token.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo)
    return std::nullopt;
  ASN1_OCTET_STRING **content = CMS_get0_content(cms.get());
  STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms.get());
  if (content == nullptr || *content == nullptr || sk_CMS_SignerInfo_num(infos) != 1) return std::nullopt;
  // The signature over the signed attributes and their messageDigest over
  // the TSTInfo, by the signer's certificate among the token's own (no
  // chain, no dates: those are judged here).
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
    return std::nullopt;
  SignersPtr signers(CMS_get0_signers(cms.get()));
  CertificatesPtr certs(CMS_get1_certs(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1 || !certs) return std::nullopt;
  const unsigned char *q = (*content)->data;
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, (*content)->length));
  if (!info) return std::nullopt;
  TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const EVP_MD *md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  ASN1_OCTET_STRING *hashed = TS_MSG_IMPRINT_get_msg(imprint);
  if (!DigestEquals(md, signatureValue, Bytes(hashed->data, static_cast<size_t>(hashed->length))) ||
      !Reaches(ChainOf(sk_X509_value(signers.get(), 0), certs.get()), anchor))
    return std::nullopt;
  return ToSeconds(TS_TST_INFO_get_time(info.get()));
}

// The first RFC 3161 token among the unsigned attributes that speaks for
// the signature.
std::optional<int64_t> TokenTime(PKCS7_SIGNER_INFO *si, X509 *anchor) {
  ASN1_OBJECT *oid = OBJ_txt2obj(kRfc3161Token, 1);
  if (oid == nullptr) return std::nullopt;
  const Bytes signatureValue(si->enc_digest->data, static_cast<size_t>(si->enc_digest->length));
  std::optional<int64_t> result;
  for (int i = 0; i < X509at_get_attr_count(si->unauth_attr) && !result; ++i) {
    X509_ATTRIBUTE *attr = X509at_get_attr(si->unauth_attr, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attr), oid) != 0) continue;
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
    result = OneTokenTime(Bytes(value->value.sequence->data, static_cast<size_t>(value->value.sequence->length)),
                          signatureValue, anchor);
  }
  ASN1_OBJECT_free(oid);
  return result;
}

// PKCS#9 countersignature: a SignerInfo over the outer signature value.
std::optional<int64_t> CountersignatureTime(PKCS7 *outer, PKCS7_SIGNER_INFO *si, X509 *anchor) {
  for (int i = 0; i < X509at_get_attr_count(si->unauth_attr); ++i) {
    X509_ATTRIBUTE *attr = X509at_get_attr(si->unauth_attr, i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) != NID_pkcs9_countersignature) continue;
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
    const unsigned char *p = value->value.sequence->data;
    PKCS7_SIGNER_INFO *counter = d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length);
    if (counter == nullptr) continue;
    std::optional<int64_t> result;
    X509 *signer = nullptr;
    STACK_OF(X509) *certs = outer->d.sign->cert;
    for (int c = 0; c < sk_X509_num(certs) && signer == nullptr; ++c) {
      X509 *x = sk_X509_value(certs, c);
      if (X509_NAME_cmp(X509_get_issuer_name(x), counter->issuer_and_serial->issuer) == 0 &&
          ASN1_INTEGER_cmp(X509_get_serialNumber(x), counter->issuer_and_serial->serial) == 0)
        signer = x;
    }
    ASN1_TYPE *digest = PKCS7_get_signed_attribute(counter, NID_pkcs9_messageDigest);
    ASN1_TYPE *when = PKCS7_get_signed_attribute(counter, NID_pkcs9_signingTime);
    const EVP_MD *md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    if (signer != nullptr && digest != nullptr && digest->type == V_ASN1_OCTET_STRING && when != nullptr &&
        DigestEquals(
            md, Bytes(si->enc_digest->data, static_cast<size_t>(si->enc_digest->length)),
            Bytes(digest->value.octet_string->data, static_cast<size_t>(digest->value.octet_string->length)))) {
      unsigned char *attrs = nullptr;
      const int n =
          ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(counter->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
      EVP_MD_CTX *ctx = EVP_MD_CTX_new();
      const bool ok = n > 0 && ctx != nullptr &&
                      EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(signer)) == 1 &&
                      EVP_DigestVerify(ctx, counter->enc_digest->data, counter->enc_digest->length, attrs,
                                       static_cast<size_t>(n)) == 1;
      EVP_MD_CTX_free(ctx);
      OPENSSL_free(attrs);
      const ASN1_TIME *t = when->type == V_ASN1_UTCTIME ? when->value.utctime : when->value.generalizedtime;
      if (ok && Reaches(ChainOf(signer, certs), anchor)) result = ToSeconds(t);
    }
    PKCS7_SIGNER_INFO_free(counter);
    if (result) return result;
  }
  return std::nullopt;
}

// The bytes of a certificate of the stack as the signature encodes it:
// the entry of the raw set at its index, when that is the same certificate.
std::optional<Bytes> EncodedAs(X509 *c, STACK_OF(X509) * certs, const std::optional<std::vector<Bytes>> &raw) {
  if (!raw || raw->size() != static_cast<size_t>(sk_X509_num(certs))) return std::nullopt;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    if (sk_X509_value(certs, i) != c) continue;
    X509Ptr again = ParseCertificate((*raw)[static_cast<size_t>(i)]);
    if (!again || X509_cmp(again.get(), c) != 0) return std::nullopt;
    return (*raw)[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

// The hash is of the certificate's TBS as encoded, or that TBS cannot be
// read (then the service cannot tell that it is not).
bool TbsNamed(const EVP_MD *md, Bytes certificate, Bytes hash) {
  const auto tbs = der::TbsOf(certificate);
  return !tbs || DigestEquals(md, *tbs, hash);
}

std::vector<Der> ToDer(const std::vector<X509 *> &certs) {
  std::vector<Der> out;
  for (X509 *c : certs) {
    unsigned char *p = nullptr;
    const int n = i2d_X509(c, &p);
    if (n <= 0) continue;
    out.emplace_back(p, p + n);
    OPENSSL_free(p);
  }
  return out;
}

}  // namespace

std::optional<uint8_t> DigestAlgorithmIndex(Bytes signedData) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  if (!p7) return std::nullopt;
  auto indirect = IndirectData(p7.get());
  if (!indirect) return std::nullopt;
  auto info = ReadDigestInfo(*indirect);
  if (!info) return std::nullopt;
  switch (info->nid) {
    case NID_sha1: return 0;
    case NID_sha256: return 1;
    case NID_sha384: return 2;
    case NID_sha512: return 3;
    default: return 0xFF;
  }
}

bool VerifiedBy(Bytes signedData, Bytes digest, Bytes certificate) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  X509Ptr anchor = ParseCertificate(certificate);
  if (!p7 || !anchor) return false;
  auto indirect = IndirectData(p7.get());
  if (!indirect) return false;
  auto info = ReadDigestInfo(*indirect);
  auto content = SignedContent(*indirect);
  if (!info || !content || info->digest.size() != digest.size() ||
      std::memcmp(info->digest.data(), digest.data(), digest.size()) != 0)
    return false;
  X509 *signer = Signer(p7.get());
  if (signer == nullptr || !SignatureVerifies(p7.get(), *content)) return false;
  return Reaches(ChainOf(signer, p7->d.sign->cert), anchor.get());
}

bool RevokedBy(Bytes signedData, Bytes entry, const std::vector<Bytes> &dbCertificates) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  if (!p7) return false;
  X509 *signer = Signer(p7.get());
  if (signer == nullptr) return false;
  STACK_OF(X509) *certs = p7->d.sign->cert;
  const std::vector<X509 *> chain = ChainOf(signer, certs);
  if (X509Ptr revoked = ParseCertificate(entry)) return Reaches(chain, revoked.get());
  // A certificate digest: the TBS hash, then the revocation time.
  const EVP_MD *md = entry.size() == 48   ? EVP_sha256()
                     : entry.size() == 64 ? EVP_sha384()
                     : entry.size() == 80 ? EVP_sha512()
                                          : nullptr;
  if (md == nullptr) return false;
  const Bytes hash = entry.first(entry.size() - 16);
  // It names the TBS as the certificate encodes it, which need not be what
  // OpenSSL would encode again. A certificate of the chain whose bytes
  // cannot be found counts as named: the service cannot tell it is not.
  const auto raw = der::SignedDataCertificates(signedData);
  for (X509 *c : chain) {
    const auto bytes = EncodedAs(c, certs, raw);
    if (!bytes || TbsNamed(md, *bytes, hash)) return true;
  }
  // And the db certificate the chain ends at, as the certificate form does.
  for (Bytes db : dbCertificates) {
    X509Ptr anchor = ParseCertificate(db);
    if (anchor && Issued(anchor.get(), chain.back()) && TbsNamed(md, db, hash)) return true;
  }
  return false;
}

std::optional<int64_t> TimestampedBy(Bytes signedData, Bytes certificate) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  X509Ptr anchor = ParseCertificate(certificate);
  if (!p7 || !anchor) return std::nullopt;
  PKCS7_SIGNER_INFO *si = OnlySignerInfo(p7.get());
  if (si == nullptr) return std::nullopt;
  if (auto t = TokenTime(si, anchor.get())) return t;
  return CountersignatureTime(p7.get(), si, anchor.get());
}

std::vector<Der> SignerChain(Bytes signedData) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  if (!p7) return {};
  X509 *signer = Signer(p7.get());
  if (signer == nullptr) return {};
  return ToDer(ChainOf(signer, p7->d.sign->cert));
}

std::vector<Der> AllCertificates(Bytes signedData) {
  Pkcs7Ptr p7 = ParsePkcs7(signedData);
  if (!p7) return {};
  std::vector<X509 *> all;
  for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) all.push_back(sk_X509_value(p7->d.sign->cert, i));
  return ToDer(all);
}

}  // namespace platform::dxe::authenticode
