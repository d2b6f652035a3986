#include "platform/app/UpdateApplication.h"

#include <cstring>

namespace platform {

namespace {

// Offsets of the identity record, as an application reads it.
constexpr size_t kRecordRevision = 0, kProjectName = 1, kProjectName2 = 9, kVendorName = 17, kIdString1 = 25,
                 kIdString2 = 33, kReserved1 = 41, kReserved2 = 45, kBuildDate = 49, kBiosRegionSize = 57,
                 kCallerRevision = 61, kPendingUnits = 69, kProjectName3 = 77, kStatusText = 85, kRecordSize = 93;
constexpr size_t kMaxString = 256;

// Copies the bytes out because the record is packed: the first pointer sits at offset 1, where a
// direct 8-byte load would be misaligned. Offset plus the size of T must stay within the record,
// as with the last field, 85 + 8 = 93.
template <typename T>
T ReadAt(const uint8_t *record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// A null address reads as an empty string, and text with no terminator in its first max bytes is
// cut there.
std::string ReadString(uint64_t address, size_t max = kMaxString) {
  if (address == 0) return "";
  const char *text = reinterpret_cast<const char *>(address);
  return std::string(text, strnlen(text, max));
}

}  // namespace

bool UpdateApplication::Locate() {
  void *iface = nullptr;
  EFI_STATUS status = platform_.Protocols().Locate(gFlashUpdateProtocolGuid, nullptr, &iface);
  // A failed lookup also drops a pointer found earlier.
  protocol_ = EFI_ERROR(status) ? nullptr : static_cast<const FLASH_UPDATE_PROTOCOL *>(iface);
  return protocol_ != nullptr;
}

IdentityView UpdateApplication::Identity() const {
  IdentityView view;
  if (protocol_ == nullptr || protocol_->Identity == nullptr) return view;
  uint8_t record[kRecordSize];
  std::memcpy(record, reinterpret_cast<const uint8_t *>(protocol_->Identity), kRecordSize);
  view.recordRevision = record[kRecordRevision];
  view.projectName = ReadString(ReadAt<uint64_t>(record, kProjectName));
  view.projectName2 = ReadString(ReadAt<uint64_t>(record, kProjectName2));
  view.vendorName = ReadString(ReadAt<uint64_t>(record, kVendorName));
  view.idString1 = ReadString(ReadAt<uint64_t>(record, kIdString1));
  view.idString2 = ReadString(ReadAt<uint64_t>(record, kIdString2));
  view.reserved1 = ReadAt<uint32_t>(record, kReserved1);
  view.reserved2 = ReadAt<uint32_t>(record, kReserved2);
  view.buildDate = ReadString(ReadAt<uint64_t>(record, kBuildDate));
  view.biosRegionSize = ReadAt<uint32_t>(record, kBiosRegionSize);
  // Kept as an address rather than a value, because SetCallerRevision writes through it and
  // CallerRevision reads it back.
  view.callerRevisionAddress = ReadAt<uint64_t>(record, kCallerRevision);
  view.pendingUnitsAddress = ReadAt<uint64_t>(record, kPendingUnits);
  view.projectName3 = ReadString(ReadAt<uint64_t>(record, kProjectName3));
  view.statusTextAddress = ReadAt<uint64_t>(record, kStatusText);
  return view;
}

// Writes straight into the variable the record points to; without an address the call does
// nothing.
void UpdateApplication::SetCallerRevision(uint32_t revision) {
  uint64_t address = Identity().callerRevisionAddress;
  if (address != 0) std::memcpy(reinterpret_cast<void *>(address), &revision, sizeof revision);
}

// A result of 0 can mean a stored zero or no address.
uint32_t UpdateApplication::CallerRevision() const {
  uint64_t address = Identity().callerRevisionAddress;
  uint32_t value = 0;
  if (address != 0) std::memcpy(&value, reinterpret_cast<const void *>(address), sizeof value);
  return value;
}

int32_t UpdateApplication::PendingUnits() const {
  uint64_t address = Identity().pendingUnitsAddress;
  int32_t value = 0;
  if (address != 0) std::memcpy(&value, reinterpret_cast<const void *>(address), sizeof value);
  return value;
}

std::string UpdateApplication::StatusText() const { return ReadString(Identity().statusTextAddress, STATUS_TEXT_SIZE); }

// An empty result means that the entry was not called or did not run to its end; any code the
// entry returned, errors included, comes back as a value.
std::optional<uint32_t> UpdateApplication::CallEntry(FLASH_UPDATE_ENTRY entry, const void *image,
                                                     UPDATE_PROGRESS_CALLBACK callback, uint32_t flags) {
  if (protocol_ == nullptr || entry == nullptr) return std::nullopt;
  uint32_t result = 0;
  // The entry's code leaves the lambda through the captured result, which counts only when Call
  // reports that the lambda finished.
  bool finished = platform_.Call([&] { result = entry(image, callback, flags); });
  if (!finished) return std::nullopt;
  return result;
}

std::optional<uint32_t> UpdateApplication::Validate(const void *image, UPDATE_PROGRESS_CALLBACK callback,
                                                    uint32_t flags) {
  // The protocol is tested here too, since its member is read before CallEntry can make its own
  // check.
  return CallEntry(protocol_ ? protocol_->Validate : nullptr, image, callback, flags);
}

std::optional<uint32_t> UpdateApplication::Update(const void *image, UPDATE_PROGRESS_CALLBACK callback,
                                                  uint32_t flags) {
  return CallEntry(protocol_ ? protocol_->Update : nullptr, image, callback, flags);
}

// A code without a case here reads as "unknown", so a new result code needs its own line.
std::string ResultCodeName(uint32_t code) {
  switch (code) {
    case UPDATE_OK: return "UPDATE_OK";
    case UPDATE_ERR_TAG_PROJECT: return "UPDATE_ERR_TAG_PROJECT";
    case UPDATE_ERR_TAG_PROJECT2: return "UPDATE_ERR_TAG_PROJECT2";
    case UPDATE_ERR_TAG_VENDOR: return "UPDATE_ERR_TAG_VENDOR";
    case UPDATE_ERR_IMAGE_OUTDATED: return "UPDATE_ERR_IMAGE_OUTDATED";
    case UPDATE_ERR_TAG_MISSING: return "UPDATE_ERR_TAG_MISSING";
    case UPDATE_ERR_OUT_OF_RESOURCES: return "UPDATE_ERR_OUT_OF_RESOURCES";
    case UPDATE_ERR_CALLER_REVISION: return "UPDATE_ERR_CALLER_REVISION";
    case UPDATE_ERR_SECURE_LOAD: return "UPDATE_ERR_SECURE_LOAD";
    case UPDATE_ERR_SECURITY_VERIFY: return "UPDATE_ERR_SECURITY_VERIFY";
    default: return "unknown";
  }
}

}  // namespace platform
