#include "platform/measure/PlatformMeasurements.h"

#include <algorithm>
#include <optional>

#include "board/VerifiedCertLocation.h"
#include "platform/core/Platform.h"
#include "platform/measure/MeasurementEventLog.h"
#include "platform/measure/MeasurementService.h"

extern "C" {
#include "uefi/ImageAuthentication.h"
}
// Driver-side code with C++ linkage: the walk Warden's offset comes from.
#include "kit/SignatureList.h"

namespace platform::dxe {
namespace {

constexpr unsigned kPolicyPcr = 7;
constexpr unsigned kSeparatedPcrs = 8;  // PCRs 0 to 7

struct PolicyVariable {
  const char16_t *name;
  const EFI_GUID *vendor;
  bool onlyWhenPresent;
};
const PolicyVariable kPolicy[] = {
    {u"SecureBoot", &gEfiGlobalVariableGuid, false}, {u"PK", &gEfiGlobalVariableGuid, false},
    {u"KEK", &gEfiGlobalVariableGuid, false},        {u"db", &gEfiImageSecurityDatabaseGuid, false},
    {u"dbx", &gEfiImageSecurityDatabaseGuid, false}, {u"dbt", &gEfiImageSecurityDatabaseGuid, true},
};

void Put64(std::vector<uint8_t> &out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string Narrow(std::u16string_view name) { return std::string(name.begin(), name.end()); }

// The EFI_SIGNATURE_DATA of db that starts at offset in a list whose entries
// are size bytes, found by the firmware's own walk; nullopt with why.
std::optional<std::vector<uint8_t>> EntryAt(const std::vector<uint8_t> &db, uint32_t offset, uint32_t size,
                                            std::string *why) {
  SIGNATURE_LIST_WALK walk;
  const EFI_SIGNATURE_LIST *list = nullptr;
  SignatureListWalkInit(&walk, db.data(), db.size());
  while (SignatureListWalkNext(&walk, &list)) {
    const UINTN count = SignatureListEntryCount(list);
    for (UINTN i = 0; i < count; ++i) {
      if (SignatureListWalkOffsetOf(&walk, SignatureListEntry(list, i)) != offset) continue;
      if (list->SignatureSize != size) {
        *why = "its list's entries are " + std::to_string(list->SignatureSize) + " bytes, not " + std::to_string(size);
        return std::nullopt;
      }
      return std::vector<uint8_t>(db.begin() + offset, db.begin() + offset + size);
    }
  }
  *why = "no entry of db starts there";
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> UefiVariableData(const EFI_GUID &vendor, std::u16string_view name, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  const auto *guid = reinterpret_cast<const uint8_t *>(&vendor);
  out.insert(out.end(), guid, guid + sizeof vendor);
  Put64(out, name.size());
  Put64(out, data.size());
  for (char16_t c : name) out.insert(out.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PlatformMeasurements::PlatformMeasurements(Platform &platform, MeasurementServiceModel &service)
    : platform_(platform), service_(service) {}

void PlatformMeasurements::AtStart() {
  if (started_) return;
  started_ = true;
  for (const PolicyVariable &v : kPolicy) {
    const Variable *found = platform_.Vars().Find(v.name, *v.vendor);
    if (found == nullptr && v.onlyWhenPresent) continue;
    const std::span<const uint8_t> data =
        found != nullptr ? std::span<const uint8_t>(found->data) : std::span<const uint8_t>();
    service_.MeasureEvent(kPolicyPcr, EV_EFI_VARIABLE_DRIVER_CONFIG, UefiVariableData(*v.vendor, v.name, data),
                          Narrow(v.name) + (found != nullptr ? "" : " (absent)"));
  }
}

void PlatformMeasurements::AtReadyToBoot() {
  if (separated_) return;
  separated_ = true;
  for (unsigned pcr = 0; pcr < kSeparatedPcrs; ++pcr)
    service_.MeasureEvent(pcr, EV_SEPARATOR, std::vector<uint8_t>(4, 0), "separator");
}

void PlatformMeasurements::AfterVerification() {
  const auto *location =
      static_cast<const VERIFIED_CERT_LOCATION *>(platform_.FindConfigurationTable(gVerifiedCertLocationGuid));
  if (location == nullptr) return;
  const uint32_t offset = location->CertOffset, size = location->CertSize;
  const std::string where = "db entry at offset " + std::to_string(offset);
  const Variable *db = platform_.Vars().Find(u"db", gEfiImageSecurityDatabaseGuid);
  std::string why = "there is no db";
  const std::optional<std::vector<uint8_t>> entry =
      db != nullptr ? EntryAt(db->data, offset, size, &why) : std::nullopt;
  if (!entry) {
    // Noted once per location, not at every image after it.
    const std::string note = "authority not measured: VERIFIED_CERT_LOCATION names the " + where + ", size " +
                             std::to_string(size) + ", but " + why;
    const auto &notes = service_.Notes();
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) service_.Note(note);
    return;
  }
  if (std::find(authorities_.begin(), authorities_.end(), *entry) != authorities_.end()) return;
  if (service_.MeasureEvent(kPolicyPcr, EV_EFI_VARIABLE_AUTHORITY,
                            UefiVariableData(gEfiImageSecurityDatabaseGuid, u"db", *entry), where))
    authorities_.push_back(*entry);
}

}  // namespace platform::dxe
