#include "SignatureReading.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace fwsim {
namespace {

constexpr const char *kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char *kRfc3161Token = "1.3.6.1.4.1.311.3.3.1";

template <typename T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

Pkcs7Ptr ParseSigned(std::span<const uint8_t> data) {
  const unsigned char *p = data.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(data.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  return p7;
}

bool IsOid(const ASN1_OBJECT *object, const char *oid) {
  ObjectPtr expected(OBJ_txt2obj(oid, 1));
  return object != nullptr && expected && OBJ_cmp(object, expected.get()) == 0;
}

// The one SignerInfo an Authenticode signature has.
PKCS7_SIGNER_INFO *OnlySigner(PKCS7 *p7) {
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(infos, 0);
}

const char *DigestName(int nid) {
  switch (nid) {
    case NID_sha1: return "sha1";
    case NID_sha256: return "sha256";
    case NID_sha384: return "sha384";
    case NID_sha512: return "sha512";
    default: return nullptr;
  }
}

// The message imprint is the digest of the signature value it stamps.
bool Covers(TS_TST_INFO *info, const ASN1_OCTET_STRING *signatureValue) {
  TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(info);
  const EVP_MD *md = imprint ? EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm) : nullptr;
  const ASN1_OCTET_STRING *hashed = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || hashed == nullptr ||
      EVP_Digest(signatureValue->data, static_cast<size_t>(signatureValue->length), out, &n, md, nullptr) != 1)
    return false;
  return static_cast<int>(n) == hashed->length && std::memcmp(out, hashed->data, n) == 0;
}

// genTime of one token (a CMS SignedData of TSTInfo) that covers the signature.
std::optional<int64_t> TokenTime(const ASN1_STRING *token, const ASN1_OCTET_STRING *signatureValue) {
  const unsigned char *p = token->data;
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, token->length));
  if (!cms || OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo) return std::nullopt;
  ASN1_OCTET_STRING **content = CMS_get0_content(cms.get());
  if (content == nullptr || *content == nullptr) return std::nullopt;
  const unsigned char *q = (*content)->data;
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, (*content)->length));
  if (!info || !Covers(info.get(), signatureValue)) return std::nullopt;
  struct tm tm {};
  if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &tm) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }:
// the DigestInfo, when the signed content is one.
X509SigPtr DigestInfoOf(PKCS7 *p7) {
  PKCS7 *content = p7->d.sign->contents;
  if (content == nullptr || !IsOid(content->type, kSpcIndirectData) || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE)
    return nullptr;
  const ASN1_STRING *sequence = content->d.other->value.sequence;
  const unsigned char *at = sequence->data;
  const unsigned char *const end = at + sequence->length;
  long length = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&at, &length, &tag, &cls, end - at) & 0x80 || tag != V_ASN1_SEQUENCE) return nullptr;
  const unsigned char *data = at;
  if (ASN1_get_object(&data, &length, &tag, &cls, end - data) & 0x80 || length > end - data) return nullptr;
  const unsigned char *info = data + length;
  return X509SigPtr(d2i_X509_SIG(nullptr, &info, end - info));
}

std::optional<SignedDigest> SignedDigestOf(const X509_SIG *digestInfo) {
  const X509_ALGOR *algorithm = nullptr;
  const ASN1_OCTET_STRING *digest = nullptr;
  X509_SIG_get0(digestInfo, &algorithm, &digest);
  const char *name = DigestName(OBJ_obj2nid(algorithm->algorithm));
  if (name == nullptr) return std::nullopt;
  return SignedDigest{name, std::vector<uint8_t>(digest->data, digest->data + digest->length)};
}

std::optional<int64_t> TimestampTimeOf(PKCS7 *p7) {
  PKCS7_SIGNER_INFO *signer = OnlySigner(p7);
  if (signer == nullptr || signer->enc_digest == nullptr) return std::nullopt;
  for (int i = 0; i < X509at_get_attr_count(signer->unauth_attr); ++i) {
    X509_ATTRIBUTE *attribute = X509at_get_attr(signer->unauth_attr, i);
    if (!IsOid(X509_ATTRIBUTE_get0_object(attribute), kRfc3161Token)) continue;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, v);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      if (auto time = TokenTime(value->value.sequence, signer->enc_digest)) return time;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SignerSubjectOf(PKCS7 *p7) {
  PKCS7_SIGNER_INFO *signer = OnlySigner(p7);
  if (signer == nullptr || signer->issuer_and_serial == nullptr) return std::nullopt;
  STACK_OF(X509) *certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *c = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(c), signer->issuer_and_serial->issuer) != 0 ||
        ASN1_INTEGER_cmp(X509_get_serialNumber(c), signer->issuer_and_serial->serial) != 0)
      continue;
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(c), buffer, sizeof buffer);
    return std::string(buffer);
  }
  return std::nullopt;
}

}  // namespace

const char *DigestNameOf(int nid) { return DigestName(nid); }

SignatureFacts ReadSignature(std::span<const uint8_t> signedData) {
  SignatureFacts facts;
  Pkcs7Ptr p7 = ParseSigned(signedData);
  if (!p7) return facts;
  if (X509SigPtr digestInfo = DigestInfoOf(p7.get())) {
    const X509_ALGOR *algorithm = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, nullptr);
    facts.digestNid = OBJ_obj2nid(algorithm->algorithm);
    facts.signedDigest = SignedDigestOf(digestInfo.get());
  }
  facts.timestampTime = TimestampTimeOf(p7.get());
  facts.signerSubject = SignerSubjectOf(p7.get());
  return facts;
}

}  // namespace fwsim
