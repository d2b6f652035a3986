#include "platform/secureboot/AuthenticatedVariable.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/secureboot/SignatureServiceDer.h"

namespace platform::dxe {
namespace {

constexpr size_t kAuthHeader = sizeof(EFI_TIME) + WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE;
constexpr uint16_t kWinCertRevision = 0x0200;
constexpr uint16_t kWinCertTypeGuid = 0x0EF1;
constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint32_t kCandidateAttributes[] = {kAuthenticatedWriteAttributes,
                                             kAuthenticatedWriteAttributes | kVariableAppendWrite};
constexpr SignedVariable kAllVariables[] = {SignedVariable::Pk, SignedVariable::Kek, SignedVariable::Db,
                                            SignedVariable::Dbx, SignedVariable::Dbt};

struct Pkcs7Free {
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

template <typename T>
T Read(std::span<const uint8_t> data, size_t at) {
  T value;
  std::memcpy(&value, data.data() + at, sizeof value);
  return value;
}

void Append(std::vector<uint8_t> &out, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + size);
}

// A DER length of n octets of content.
std::vector<uint8_t> DerLength(size_t n) {
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  std::vector<uint8_t> octets;
  for (size_t v = n; v != 0; v >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(v & 0xFF));
  octets.insert(octets.begin(), static_cast<uint8_t>(0x80 | octets.size()));
  return octets;
}

// ContentInfo { signedData OID, [0] EXPLICIT SignedData } around a bare SignedData.
std::vector<uint8_t> WrapSignedData(std::span<const uint8_t> signedData) {
  std::vector<uint8_t> explicitTag{0xA0};
  const std::vector<uint8_t> inner = DerLength(signedData.size());
  Append(explicitTag, inner.data(), inner.size());
  Append(explicitTag, signedData.data(), signedData.size());
  std::vector<uint8_t> body(std::begin(kSignedDataOid), std::end(kSignedDataOid));
  Append(body, explicitTag.data(), explicitTag.size());
  std::vector<uint8_t> out{0x30};
  const std::vector<uint8_t> outer = DerLength(body.size());
  Append(out, outer.data(), outer.size());
  Append(out, body.data(), body.size());
  return out;
}

// The signature as one PKCS#7 SignedData: a ContentInfo as it is, a bare
// SignedData (its first element the version INTEGER, as Authenticode tools
// write it) wrapped first. nullptr with why.
Pkcs7Ptr ReadSignedData(std::span<const uint8_t> signature, std::string *why) {
  const auto outer = der::Read(signature);
  if (!outer || outer->tag != 0x30) {
    *why = "the signature is not a DER SEQUENCE";
    return nullptr;
  }
  if (outer->whole.size() != signature.size()) {
    *why = "the signature is followed by " + std::to_string(signature.size() - outer->whole.size()) +
           " bytes within dwLength";
    return nullptr;
  }
  const auto first = der::Read(outer->content);
  std::vector<uint8_t> contentInfo;
  if (first && first->whole.size() == sizeof kSignedDataOid &&
      std::memcmp(first->whole.data(), kSignedDataOid, sizeof kSignedDataOid) == 0) {
    contentInfo.assign(signature.begin(), signature.end());
  } else if (first && first->tag == 0x02) {
    contentInfo = WrapSignedData(signature);
  } else {
    *why = "the signature is neither a PKCS#7 ContentInfo of SignedData nor a bare SignedData";
    return nullptr;
  }
  const unsigned char *p = contentInfo.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(contentInfo.size())));
  ERR_clear_error();
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
    *why = "the signature is not a PKCS#7 SignedData OpenSSL can read";
    return nullptr;
  }
  return p7;
}

std::string DigestName(const X509_ALGOR *algorithm) {
  const int nid = algorithm != nullptr ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
  return nid == NID_undef ? std::string("an unknown algorithm") : std::string(OBJ_nid2sn(nid));
}

// SHA-256 throughout, no content of its own, at least one signer: what a
// firmware takes before it verifies anything. "" when it holds.
std::string CheckForm(PKCS7 *p7) {
  STACK_OF(X509_ALGOR) *algorithms = p7->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
    const X509_ALGOR *a = sk_X509_ALGOR_value(algorithms, i);
    if (OBJ_obj2nid(a->algorithm) != NID_sha256)
      return "its digest algorithm is " + DigestName(a) + "; the firmware takes SHA-256 only";
  }
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) == 0) return "the signature has no signer";
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    X509_ALGOR *digest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, i), nullptr, &digest, nullptr);
    if (digest == nullptr || OBJ_obj2nid(digest->algorithm) != NID_sha256)
      return "signer " + std::to_string(i) + " signed with " + DigestName(digest) + "; the firmware takes SHA-256 only";
  }
  if (!PKCS7_get_detached(p7))
    return "the signature carries content of its own; the firmware signs the variable's data detached";
  return "";
}

// The first signer's subject; nullopt when the signature does not carry
// every signer's certificate (the firmware looks for them there only).
std::optional<std::string> SignerSubject(PKCS7 *p7) {
  STACK_OF(X509) *signers = PKCS7_get0_signers(p7, nullptr, 0);
  ERR_clear_error();
  if (signers == nullptr) return std::nullopt;
  std::string subject;
  if (sk_X509_num(signers) > 0) {
    char *text = X509_NAME_oneline(X509_get_subject_name(sk_X509_value(signers, 0)), nullptr, 0);
    if (text != nullptr) subject = text;
    OPENSSL_free(text);
  }
  sk_X509_free(signers);
  return subject;
}

// Verifies over payload; with anchor, the signer must chain to it as the
// only trust anchor (no dates, any purpose); without, only the signer's own
// key is used.
bool Verifies(PKCS7 *p7, std::span<const uint8_t> payload, X509 *anchor) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size())));
  if (!in) return false;
  int ok = 0;
  if (anchor == nullptr) {
    ok = PKCS7_verify(p7, nullptr, nullptr, in.get(), nullptr, PKCS7_BINARY | PKCS7_NOVERIFY);
  } else {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (store && X509_STORE_add_cert(store.get(), anchor) == 1 &&
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME) == 1 &&
        X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) == 1)
      ok = PKCS7_verify(p7, nullptr, store.get(), in.get(), nullptr, PKCS7_BINARY);
  }
  ERR_clear_error();
  return ok == 1;
}

std::vector<uint8_t> PayloadFor(const AuthenticatedWrite &w, SignedVariable v, uint32_t attributes) {
  return SignedBytes(SignedVariableName(v), SignedVariableGuid(v), attributes, w.timestamp, w.data);
}

// The attributes (0x27, then 0x67) over which the signature verifies for v, with anchor.
std::optional<uint32_t> VerifiedAttributes(PKCS7 *p7, const AuthenticatedWrite &w, SignedVariable v, X509 *anchor) {
  for (uint32_t attributes : kCandidateAttributes)
    if (Verifies(p7, PayloadFor(w, v, attributes), anchor)) return attributes;
  return std::nullopt;
}

// "" or why the timestamp is not one a firmware takes.
std::string CheckTimestamp(const EFI_TIME &t) {
  if (t.Pad1 == 0 && t.Nanosecond == 0 && t.TimeZone == 0 && t.Daylight == 0 && t.Pad2 == 0) return "";
  return "its timestamp's Pad1, Nanosecond, TimeZone, Daylight and Pad2 must be zero (they are " +
         std::to_string(t.Pad1) + ", " + std::to_string(t.Nanosecond) + ", " + std::to_string(t.TimeZone) + ", " +
         std::to_string(t.Daylight) + ", " + std::to_string(t.Pad2) + ")";
}

std::string WhatIsSigned(SignedVariable v) {
  return std::string("what the firmware signs for ") + SignedVariableText(v) + " (the name, vendor GUID " +
         GuidToText(SignedVariableGuid(v)) + ", attributes " + Hex(kCandidateAttributes[0]) + " or " +
         Hex(kCandidateAttributes[1]) + ", the timestamp, then the data)";
}

// Why a signature that does not verify over v's bytes fails: it verifies
// for another variable or GUID, or over nothing this write could be.
std::string Mismatch(PKCS7 *p7, const AuthenticatedWrite &w, SignedVariable v) {
  for (SignedVariable other : kAllVariables) {
    for (const EFI_GUID *guid : {&gEfiImageSecurityDatabaseGuid, &gEfiGlobalVariableGuid}) {
      if (other == v && *guid == SignedVariableGuid(v)) continue;
      for (uint32_t attributes : kCandidateAttributes) {
        if (!Verifies(p7, SignedBytes(SignedVariableName(other), *guid, attributes, w.timestamp, w.data), nullptr))
          continue;
        if (other == v)
          return std::string("it was signed for vendor GUID ") + GuidToText(*guid) + ", not " +
                 GuidToText(SignedVariableGuid(v)) + " of " + SignedVariableText(v);
        return std::string("it was signed as a write of ") + SignedVariableText(other) + " (vendor GUID " +
               GuidToText(*guid) + ", attributes " + Hex(attributes) + "), not of " + SignedVariableText(v);
      }
    }
  }
  return "its signature does not verify over " + WhatIsSigned(v) +
         ": the file was changed after it was signed, or it was signed for another variable or time";
}

// Everything before a key is tried: the timestamp, the signature's form.
Pkcs7Ptr Prepare(const AuthenticatedWrite &write, AuthenticationVerdict &verdict) {
  if (std::string why = CheckTimestamp(write.timestamp); !why.empty()) {
    verdict.reason = why;
    return nullptr;
  }
  std::string why;
  Pkcs7Ptr p7 = ReadSignedData(write.signature, &why);
  if (!p7) {
    verdict.reason = why;
    return nullptr;
  }
  if (std::string form = CheckForm(p7.get()); !form.empty()) {
    verdict.reason = form;
    return nullptr;
  }
  const std::optional<std::string> signer = SignerSubject(p7.get());
  if (!signer) {
    verdict.reason = "the signature does not carry its signer's certificate";
    return nullptr;
  }
  verdict.signer = *signer;
  return p7;
}

X509Ptr ParseCertificate(std::span<const uint8_t> der) {
  const unsigned char *p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (x && p != der.data() + der.size()) return nullptr;
  return x;
}

}  // namespace

const char *SignedVariableText(SignedVariable v) {
  switch (v) {
    case SignedVariable::Pk: return "PK";
    case SignedVariable::Kek: return "KEK";
    case SignedVariable::Db: return "db";
    case SignedVariable::Dbx: return "dbx";
    case SignedVariable::Dbt: return "dbt";
  }
  return "?";
}

const char16_t *SignedVariableName(SignedVariable v) {
  switch (v) {
    case SignedVariable::Pk: return u"PK";
    case SignedVariable::Kek: return u"KEK";
    case SignedVariable::Db: return u"db";
    case SignedVariable::Dbx: return u"dbx";
    case SignedVariable::Dbt: return u"dbt";
  }
  return u"";
}

const EFI_GUID &SignedVariableGuid(SignedVariable v) {
  return v == SignedVariable::Pk || v == SignedVariable::Kek ? gEfiGlobalVariableGuid : gEfiImageSecurityDatabaseGuid;
}

SignedVariable SignedVariableOf(SecureBootDatabase database) {
  switch (database) {
    case SecureBootDatabase::Db: return SignedVariable::Db;
    case SecureBootDatabase::Dbx: return SignedVariable::Dbx;
    case SecureBootDatabase::Dbt: return SignedVariable::Dbt;
  }
  return SignedVariable::Db;
}

bool LooksLikeAuthenticatedWrite(std::span<const uint8_t> c) {
  if (c.size() < kAuthHeader) return false;
  return Read<uint16_t>(c, 20) == kWinCertRevision && Read<uint16_t>(c, 22) == kWinCertTypeGuid &&
         Read<EFI_GUID>(c, 24) == gEfiCertPkcs7Guid;
}

AuthenticatedWrite ReadAuthenticatedWrite(std::span<const uint8_t> c) {
  if (!LooksLikeAuthenticatedWrite(c))
    throw SecureBootFileError(0,
                              "not an authenticated variable write (EFI_VARIABLE_AUTHENTICATION_2 with a PKCS#7 "
                              "certificate)");
  const uint32_t length = Read<uint32_t>(c, 16);
  if (length < WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE)
    throw SecureBootFileError(16, "dwLength " + std::to_string(length) + " is shorter than its own header");
  if (sizeof(EFI_TIME) + static_cast<uint64_t>(length) > c.size())
    throw SecureBootFileError(16, "dwLength " + std::to_string(length) + " runs past the end of the file");
  const size_t data = sizeof(EFI_TIME) + length;
  ParseSignatureLists(c.subspan(data), data);
  AuthenticatedWrite w;
  w.timestamp = Read<EFI_TIME>(c, 0);
  w.signatureOffset = kAuthHeader;
  w.signature.assign(c.begin() + kAuthHeader, c.begin() + static_cast<ptrdiff_t>(data));
  w.dataOffset = data;
  w.data.assign(c.begin() + static_cast<ptrdiff_t>(data), c.end());
  return w;
}

std::vector<uint8_t> SignedBytes(std::u16string_view name, const EFI_GUID &guid, uint32_t attributes,
                                 const EFI_TIME &timestamp, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  for (char16_t u : name) out.insert(out.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
  Append(out, &guid, sizeof guid);
  Append(out, &attributes, sizeof attributes);
  Append(out, &timestamp, sizeof timestamp);
  Append(out, data.data(), data.size());
  return out;
}

std::vector<KeyCertificate> ReadKeyCertificates(std::span<const uint8_t> content) {
  const DatabaseFile file = ReadDatabaseFile(content);
  std::vector<KeyCertificate> out;
  const auto lists = ParseSignatureLists(file.lists);
  for (size_t l = 0; l < lists.size(); ++l) {
    if (!(lists[l].type == gEfiCertX509Guid)) continue;
    for (size_t e = 0; e < lists[l].entries.size(); ++e) {
      const size_t at = lists[l].entries[e] + EFI_SIGNATURE_DATA_HEADER_SIZE;
      const size_t size = lists[l].signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE;
      out.push_back({std::vector<uint8_t>(file.lists.begin() + static_cast<ptrdiff_t>(at),
                                          file.lists.begin() + static_cast<ptrdiff_t>(at + size)),
                     l, e});
    }
  }
  if (out.empty()) throw SecureBootFileError(0, "no X.509 certificate in it: nothing that could sign a write");
  return out;
}

AuthenticationVerdict Authenticate(const AuthenticatedWrite &write, SignedVariable variable,
                                   const std::vector<std::vector<uint8_t>> &trusted) {
  AuthenticationVerdict verdict;
  const Pkcs7Ptr p7 = Prepare(write, verdict);
  if (!p7) return verdict;
  for (size_t i = 0; i < trusted.size(); ++i) {
    const X509Ptr anchor = ParseCertificate(trusted[i]);
    if (!anchor) continue;
    if (const auto attributes = VerifiedAttributes(p7.get(), write, variable, anchor.get())) {
      verdict.verified = true;
      verdict.attributes = attributes;
      verdict.anchor = i;
      return verdict;
    }
  }
  verdict.attributes = VerifiedAttributes(p7.get(), write, variable, nullptr);
  if (!verdict.attributes) {
    verdict.reason = Mismatch(p7.get(), write, variable);
  } else if (trusted.empty()) {
    verdict.reason = "no trusted certificate was given to check its signer against";
  } else {
    verdict.reason = "its signer" + (verdict.signer.empty() ? std::string() : " \"" + verdict.signer + "\"") +
                     " does not chain to any of the " + std::to_string(trusted.size()) + " trusted certificates";
  }
  return verdict;
}

AuthenticationVerdict ReadSignedAttributes(const AuthenticatedWrite &write, SignedVariable variable) {
  AuthenticationVerdict verdict;
  const Pkcs7Ptr p7 = Prepare(write, verdict);
  if (!p7) return verdict;
  verdict.attributes = VerifiedAttributes(p7.get(), write, variable, nullptr);
  if (!verdict.attributes) verdict.reason = Mismatch(p7.get(), write, variable);
  return verdict;
}

}  // namespace platform::dxe
