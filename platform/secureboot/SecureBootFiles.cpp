#include "platform/secureboot/SecureBootFiles.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/core/Text.h"
#include "platform/core/Variables.h"
#include "platform/secureboot/AuthenticatedVariable.h"

namespace platform::dxe {
namespace {

constexpr uint32_t kDatabaseAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kKnownAttributes = 0x7F;
constexpr size_t kListHeader = sizeof(EFI_SIGNATURE_LIST);
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

template <typename T>
T Read(std::span<const uint8_t> data, size_t at) {
  T value;
  std::memcpy(&value, data.data() + at, sizeof value);
  return value;
}

// The entry size a type fixes (owner GUID included); 0 for any size.
uint32_t FixedEntrySize(const EFI_GUID &type) {
  if (type == gEfiCertSha1Guid) return 16 + 20;
  if (type == gEfiCertSha256Guid) return 16 + 32;
  if (type == gEfiCertSha384Guid) return 16 + 48;
  if (type == gEfiCertSha512Guid) return 16 + 64;
  if (type == gEfiCertX509Sha256Guid) return 16 + sizeof(EFI_CERT_X509_SHA256);
  if (type == gEfiCertX509Sha384Guid) return 16 + sizeof(EFI_CERT_X509_SHA384);
  if (type == gEfiCertX509Sha512Guid) return 16 + sizeof(EFI_CERT_X509_SHA512);
  return 0;
}

// Exactly one DER certificate.
bool IsDerCertificate(std::span<const uint8_t> der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const bool whole = x != nullptr && p == der.data() + der.size();
  X509_free(x);
  return whole;
}

SecureBootBytes X509List(std::span<const uint8_t> der) {
  SecureBootBytes out(kListHeader + 16 + der.size(), 0);
  const EFI_SIGNATURE_LIST header{gEfiCertX509Guid, static_cast<UINT32>(out.size()), 0,
                                  static_cast<UINT32>(16 + der.size())};
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + kListHeader + 16, der.data(), der.size());
  return out;
}

bool LooksLikeEfivarfs(std::span<const uint8_t> c) {
  if (c.size() < 4) return false;
  const uint32_t attributes = Read<uint32_t>(c, 0);
  return (attributes & ~kKnownAttributes) == 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
}

bool LooksLikeDer(std::span<const uint8_t> c) { return c.size() >= 2 && c[0] == 0x30 && (c[1] & 0x80) != 0; }

bool LooksLikePem(std::span<const uint8_t> c) {
  std::string_view text(reinterpret_cast<const char *>(c.data()), c.size());
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text.substr(first).starts_with(kPemBegin);
}

SecureBootBytes PemLists(std::span<const uint8_t> c) {
  std::string_view text(reinterpret_cast<const char *>(c.data()), c.size());
  SecureBootBytes lists;
  size_t at = 0;
  while ((at = text.find(kPemBegin, at)) != std::string_view::npos) {
    if (!text.substr(at).starts_with(kPemCertificate))
      throw SecureBootFileError(at, "a PEM block that is not a CERTIFICATE");
    const size_t end = text.find(kPemEnd, at);
    if (end == std::string_view::npos) throw SecureBootFileError(at, "PEM certificate without its END line");
    const size_t blockEnd = end + kPemEnd.size();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data() + at, static_cast<int>(blockEnd - at)),
                                                  BIO_free);
    X509 *x = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    unsigned char *der = nullptr;
    const int n = x != nullptr ? i2d_X509(x, &der) : -1;
    X509_free(x);
    if (n <= 0) throw SecureBootFileError(at, "PEM block is not an X.509 certificate");
    SecureBootBytes list = X509List({der, static_cast<size_t>(n)});
    OPENSSL_free(der);
    lists.insert(lists.end(), list.begin(), list.end());
    at = blockEnd;
  }
  if (lists.empty()) throw SecureBootFileError(0, "no PEM certificate in the file");
  return lists;
}

void CheckEntries(std::span<const uint8_t> data, size_t base, const SignatureListView &list, uint32_t listSize) {
  const uint32_t fixed = FixedEntrySize(list.type);
  const size_t at = base + list.offset;
  if (list.signatureSize <= EFI_SIGNATURE_DATA_HEADER_SIZE)
    throw SecureBootFileError(at + 24, "SignatureSize " + std::to_string(list.signatureSize) +
                                           " leaves no room for data after the owner GUID");
  if (fixed != 0 && list.signatureSize != fixed)
    throw SecureBootFileError(at + 24, "SignatureSize " + std::to_string(list.signatureSize) +
                                           " for a type whose entries are " + std::to_string(fixed) + " bytes");
  const size_t body = listSize - kListHeader - list.headerSize;
  if (body % list.signatureSize != 0)
    throw SecureBootFileError(at + listSize - body % list.signatureSize,
                              std::to_string(body % list.signatureSize) + " bytes after the last whole entry");
  if (list.type != gEfiCertX509Guid) return;
  for (size_t entry : list.entries) {
    const size_t certificate = entry + EFI_SIGNATURE_DATA_HEADER_SIZE;
    if (!IsDerCertificate(data.subspan(certificate, list.signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE)))
      throw SecureBootFileError(base + certificate, "X.509 entry is not one DER certificate");
  }
}

}  // namespace

SecureBootFileError::SecureBootFileError(size_t offset, const std::string &reason)
    : std::runtime_error("offset " + platform::Hex(offset) + ": " + reason), offset_(offset), reason_(reason) {}

const char *DatabaseFileKindName(DatabaseFileKind kind) {
  switch (kind) {
    case DatabaseFileKind::SignatureLists: return "signature lists";
    case DatabaseFileKind::Authenticated: return "authenticated variable (.auth)";
    case DatabaseFileKind::Efivarfs: return "efivarfs variable";
    case DatabaseFileKind::DerCertificate: return "DER certificate";
    case DatabaseFileKind::PemCertificate: return "PEM certificate";
  }
  return "?";
}

std::vector<SignatureListView> ParseSignatureLists(std::span<const uint8_t> data, size_t base) {
  std::vector<SignatureListView> lists;
  size_t at = 0;
  while (at < data.size()) {
    const size_t remaining = data.size() - at;
    // The firmware's walk: a header, a size that covers it and lies in the data.
    if (remaining < kListHeader)
      throw SecureBootFileError(base + at,
                                "signature list header cut short (" + std::to_string(remaining) + " of 28 bytes)");
    const auto header = Read<EFI_SIGNATURE_LIST>(data, at);
    if (header.SignatureListSize > remaining)
      throw SecureBootFileError(base + at + 16, "SignatureListSize " + std::to_string(header.SignatureListSize) +
                                                    " runs past the end (" + std::to_string(remaining) +
                                                    " bytes left)");
    if (header.SignatureListSize < kListHeader + static_cast<uint64_t>(header.SignatureHeaderSize))
      throw SecureBootFileError(base + at + 16, "SignatureListSize " + std::to_string(header.SignatureListSize) +
                                                    " does not cover its header (28 + " +
                                                    std::to_string(header.SignatureHeaderSize) + ")");
    SignatureListView list{at, header.SignatureType, header.SignatureHeaderSize, header.SignatureSize, {}};
    if (header.SignatureSize != 0) {
      const size_t first = at + kListHeader + header.SignatureHeaderSize;
      const size_t count = (header.SignatureListSize - kListHeader - header.SignatureHeaderSize) / header.SignatureSize;
      for (size_t i = 0; i < count; ++i) list.entries.push_back(first + i * header.SignatureSize);
    }
    CheckEntries(data, base, list, header.SignatureListSize);
    lists.push_back(std::move(list));
    at += header.SignatureListSize;
  }
  return lists;
}

DatabaseFile ReadDatabaseFile(std::span<const uint8_t> c) {
  if (c.empty()) throw SecureBootFileError(0, "empty file");
  if (LooksLikePem(c)) return {DatabaseFileKind::PemCertificate, PemLists(c), std::nullopt};
  if (LooksLikeAuthenticatedWrite(c))
    return {DatabaseFileKind::Authenticated, ReadAuthenticatedWrite(c).data, std::nullopt};
  if (LooksLikeEfivarfs(c)) {
    ParseSignatureLists(c.subspan(4), 4);
    return {DatabaseFileKind::Efivarfs, SecureBootBytes(c.begin() + 4, c.end()), Read<uint32_t>(c, 0)};
  }
  if (LooksLikeDer(c)) {
    if (!IsDerCertificate(c)) throw SecureBootFileError(0, "not one DER certificate (nor signature lists)");
    return {DatabaseFileKind::DerCertificate, X509List(c), std::nullopt};
  }
  ParseSignatureLists(c, 0);
  return {DatabaseFileKind::SignatureLists, SecureBootBytes(c.begin(), c.end()), std::nullopt};
}

uint8_t ReadModeFile(std::span<const uint8_t> c) {
  if (c.size() == 1) return c[0];
  if (c.size() == 5 && LooksLikeEfivarfs(c)) return c[4];
  throw SecureBootFileError(
      0, "a mode variable is one byte (or 4 bytes of attributes and one byte), not " + std::to_string(c.size()));
}

const char16_t *DatabaseVariableName(SecureBootDatabase database) {
  switch (database) {
    case SecureBootDatabase::Db: return u"db";
    case SecureBootDatabase::Dbx: return u"dbx";
    case SecureBootDatabase::Dbt: return u"dbt";
  }
  return u"";
}

void SecureBootVariables::AddFile(SecureBootDatabase database, std::span<const uint8_t> content) {
  AddLists(database, ReadDatabaseFile(content).lists);
}

void SecureBootVariables::AddLists(SecureBootDatabase database, const SecureBootBytes &lists) {
  const auto index = static_cast<size_t>(database);
  SecureBootBytes &target = index == 0 ? db_ : index == 1 ? dbx_ : dbt_;
  target.insert(target.end(), lists.begin(), lists.end());
  have_[index] = true;
}

void SecureBootVariables::SetLists(SecureBootDatabase database, const SecureBootBytes &lists) {
  const auto index = static_cast<size_t>(database);
  SecureBootBytes &target = index == 0 ? db_ : index == 1 ? dbx_ : dbt_;
  target = lists;
  have_[index] = !lists.empty();
}

const SecureBootBytes &SecureBootVariables::Data(SecureBootDatabase database) const {
  const auto index = static_cast<size_t>(database);
  return index == 0 ? db_ : index == 1 ? dbx_ : dbt_;
}

void SecureBootVariables::Install(VariableStore &store) const {
  for (SecureBootDatabase database : {SecureBootDatabase::Db, SecureBootDatabase::Dbx, SecureBootDatabase::Dbt}) {
    if (!have_[static_cast<size_t>(database)]) continue;
    store.Put(DatabaseVariableName(database), gEfiImageSecurityDatabaseGuid, kDatabaseAttributes, Data(database));
  }
  constexpr uint32_t kModeAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (auditMode_) store.Put(u"AuditMode", gEfiGlobalVariableGuid, kModeAttributes, {*auditMode_});
  if (secureBoot_) store.Put(u"SecureBoot", gEfiGlobalVariableGuid, kModeAttributes, {*secureBoot_});
}

}  // namespace platform::dxe
