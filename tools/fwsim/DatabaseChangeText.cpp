#include "DatabaseChangeText.h"

#include <cstring>

#include "CertificateText.h"
#include "ExecutionInfoTable.h"
#include "TimeText.h"
#include "platform/core/GuidText.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

using platform::dxe::DatabaseEntry;

constexpr size_t kOwner = EFI_SIGNATURE_DATA_HEADER_SIZE;
constexpr size_t kEfiTime = sizeof(EFI_TIME);

const char *HashName(const EFI_GUID &type) {
  if (type == gEfiCertSha1Guid) return "SHA-1";
  if (type == gEfiCertSha256Guid || type == gEfiCertX509Sha256Guid) return "SHA-256";
  if (type == gEfiCertSha384Guid || type == gEfiCertX509Sha384Guid) return "SHA-384";
  if (type == gEfiCertSha512Guid || type == gEfiCertX509Sha512Guid) return "SHA-512";
  return nullptr;
}

bool IsCertificateHash(const EFI_GUID &type) {
  return type == gEfiCertX509Sha256Guid || type == gEfiCertX509Sha384Guid || type == gEfiCertX509Sha512Guid;
}

std::string Hex(std::span<const uint8_t> b) { return platform::HexBytes(b.data(), b.size()); }

std::string Entries(size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

void PrintEntries(std::ostream &out, const std::vector<DatabaseEntry> &entries, const std::string &where) {
  for (const DatabaseEntry &e : entries)
    out << "    " << where << " list " << e.list << " entry " << e.entry << ": " << EntryText(e) << "\n";
}

}  // namespace

std::string EntryText(const DatabaseEntry &e) {
  if (e.bytes.size() <= kOwner) return "an empty entry";
  const std::span<const uint8_t> data(e.bytes.data() + kOwner, e.bytes.size() - kOwner);
  if (e.type == gEfiCertX509Guid) {
    const std::string subject = CertificateSubject(data.data(), data.size());
    return "certificate " + (subject.empty() ? std::string("(unreadable)") : "\"" + subject + "\"");
  }
  const char *hash = HashName(e.type);
  if (hash != nullptr && IsCertificateHash(e.type) && data.size() > kEfiTime) {
    const auto from = EfiTimeSeconds(data.last(kEfiTime));
    return std::string("certificate ") + hash + " hash " + Hex(data.first(data.size() - kEfiTime)) + " (" +
           (from && *from != 0 ? "revoked from " + TimeText(static_cast<int64_t>(*from))
                               : std::string("revoked whatever the signing time")) +
           ")";
  }
  if (hash != nullptr) return std::string(hash) + " hash " + Hex(data);
  return SignatureTypeName(e.type) + " entry of " + std::to_string(data.size()) + " bytes";
}

Json EntryJson(const DatabaseEntry &e) {
  EFI_GUID owner{};
  if (e.bytes.size() >= kOwner) std::memcpy(&owner, e.bytes.data(), kOwner);
  return Json{{"list", e.list},
              {"entry", e.entry},
              {"signature_type", SignatureTypeName(e.type)},
              {"owner", platform::GuidToText(owner)},
              {"entry_text", EntryText(e)}};
}

Json ChangeJson(const platform::dxe::DatabaseChange &change, bool append) {
  const auto entries = [](const std::vector<DatabaseEntry> &list) {
    Json out = Json::array();
    for (const DatabaseEntry &e : list) out.push_back(EntryJson(e));
    return out;
  };
  return Json{{"write", append ? "append" : "replace"},
              {"added", entries(change.added)},
              {"already_present", entries(change.alreadyThere)},
              {"removed", entries(change.removed)}};
}

void PrintChange(std::ostream &out, const platform::dxe::DatabaseChange &change, const std::string &database,
                 bool append) {
  out << "  " << (append ? "appends to " : "replaces ") << database << ": " << Entries(change.added.size()) << " added";
  if (!change.alreadyThere.empty())
    out << ", " << Entries(change.alreadyThere.size()) << (append ? " already there, not added again" : " kept");
  if (!append) out << ", " << Entries(change.removed.size()) << " removed";
  out << "\n";
  if (!change.added.empty()) out << "  added:\n";
  PrintEntries(out, change.added, database);
  if (append && !change.alreadyThere.empty()) out << "  already there:\n";
  if (append) PrintEntries(out, change.alreadyThere, "update");
  if (!change.removed.empty()) out << "  removed:\n";
  PrintEntries(out, change.removed, "old " + database);
}

}  // namespace fwsim
