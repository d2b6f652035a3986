#include "ExecutionInfoTable.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "uefi/ImageAuthentication.h"
}
#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/core/Utf8.h"

namespace fwsim {
namespace {

constexpr size_t kRecordHeader = EFI_IMAGE_EXECUTION_INFO_HEADER_SIZE;

// Copies the bytes instead of casting the pointer: names and paths of varying length put later
// fields at unaligned addresses.
template <typename T>
T Read(const uint8_t *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The device path's size within max bytes (End Entire included), or 0.
size_t PathSize(const uint8_t *path, size_t max) {
  size_t at = 0;
  while (at + 4 <= max) {
    // A node's 16-bit length sits after its type and subtype and includes those four bytes. A
    // length under 4 is refused, since zero would keep the loop in place forever. A 12-byte node
    // followed by a 4-byte End Entire node gives 16.
    const size_t length = Read<uint16_t>(path + at + 2);
    if (length < 4 || at + length > max) return 0;
    const bool end = path[at] == 0x7F && path[at + 1] == 0xFF;
    at += length;
    if (end) return at;
  }
  return 0;
}

std::string Utf8Name(const uint8_t *name, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = Read<uint16_t>(name + 2 * i);
    // A surrogate pair becomes one code point and uses up two units: D83D DE00 gives U+1F600. A
    // high surrogate that is last, or has no matching partner, is passed on alone.
    if (platform::IsHighSurrogate(unit) && i + 1 < units) {
      if (auto combined = platform::CombineSurrogates(unit, Read<uint16_t>(name + 2 * i + 2))) {
        unit = *combined;
        ++i;
      }
    }
    platform::AppendUtf8(out, unit);
  }
  return out;
}

}  // namespace

std::vector<ExecutionRecord> ReadExecutionInfoTable(const void *table, size_t limit) {
  std::vector<ExecutionRecord> records;
  if (table == nullptr || limit < sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE)) return records;
  const auto *base = static_cast<const uint8_t *>(table);
  const uint64_t count = Read<uint64_t>(base);
  size_t at = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  // The claimed count is only an upper bound; the limit also stops the loop. This condition also
  // keeps limit - at below from wrapping.
  for (uint64_t i = 0; i < count && at + kRecordHeader <= limit; ++i) {
    const uint8_t *record = base + at;
    const uint32_t size = Read<uint32_t>(record + 4);
    // The minimum size guarantees progress, and the maximum keeps every later read inside the
    // limit, as those are checked against size alone.
    if (size < kRecordHeader || size > limit - at) break;
    ExecutionRecord r{Read<uint32_t>(record), "", std::nullopt, {}};
    size_t c = kRecordHeader;
    size_t units = 0;
    while (c + 2 <= size && Read<uint16_t>(record + c) != 0) c += 2, ++units;
    r.name = Utf8Name(record + kRecordHeader, units);
    // Steps over the terminating zero. If the name ran to the end of the record without one, c now
    // exceeds size and the path and list are skipped.
    c += 2;
    if (c <= size) {
      const size_t path = PathSize(record + c, size - c);
      c += path;
      // Without a complete path the start of the list is unknown, so nothing is read from there.
      if (path != 0 && size - c >= sizeof(EFI_SIGNATURE_LIST)) {
        const auto list = Read<EFI_SIGNATURE_LIST>(record + c);
        r.signatureType = list.SignatureType;
        const size_t first = c + sizeof(EFI_SIGNATURE_LIST) + list.SignatureHeaderSize;
        // Takes the first entry's data without its owner GUID, if the whole entry lies in the
        // record. A 48-byte SHA-256 entry leaves 32 bytes. Otherwise signatureData stays empty
        // although signatureType is set.
        if (list.SignatureSize > EFI_SIGNATURE_DATA_HEADER_SIZE && first + list.SignatureSize <= size)
          r.signatureData.assign(record + first + EFI_SIGNATURE_DATA_HEADER_SIZE, record + first + list.SignatureSize);
      }
    }
    records.push_back(std::move(r));
    at += size;
  }
  return records;
}

std::string ExecutionActionName(uint32_t action) {
  static const char *const kNames[] = {"EFI_IMAGE_EXECUTION_AUTH_UNTESTED",    "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED",
                                       "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED",  "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND",
                                       "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND",   "EFI_IMAGE_EXECUTION_POLICY_FAILED",
                                       "EFI_IMAGE_EXECUTION_AUTHENTICATION_6", "EFI_IMAGE_EXECUTION_AUTHENTICATION_7"};
  std::string name = kNames[action & EFI_IMAGE_EXECUTION_AUTHENTICATION];
  if ((action & EFI_IMAGE_EXECUTION_INITIALIZED) != 0) name += "|EFI_IMAGE_EXECUTION_INITIALIZED";
  return name;
}

std::string SignatureTypeName(const EFI_GUID &type) {
  struct Known {
    const EFI_GUID *guid;
    const char *name;
  };
  static const Known kKnown[] = {
      {&gEfiCertX509Guid, "EFI_CERT_X509_GUID"},
      {&gEfiCertSha1Guid, "EFI_CERT_SHA1_GUID"},
      {&gEfiCertSha256Guid, "EFI_CERT_SHA256_GUID"},
      {&gEfiCertSha384Guid, "EFI_CERT_SHA384_GUID"},
      {&gEfiCertSha512Guid, "EFI_CERT_SHA512_GUID"},
      {&gEfiCertX509Sha256Guid, "EFI_CERT_X509_SHA256_GUID"},
      {&gEfiCertX509Sha384Guid, "EFI_CERT_X509_SHA384_GUID"},
      {&gEfiCertX509Sha512Guid, "EFI_CERT_X509_SHA512_GUID"},
  };
  for (const Known &k : kKnown)
    if (*k.guid == type) return k.name;
  return platform::GuidToText(type);
}

Json ExecutionRecordJson(const ExecutionRecord &r) {
  Json record = {{"action", ExecutionActionName(r.action)},
                 {"name", r.name},
                 {"signature_type", r.signatureType ? Json(SignatureTypeName(*r.signatureType)) : Json(nullptr)}};
  if (!r.signatureData.empty())
    record["signature"] = platform::HexBytes(r.signatureData.data(), std::min<size_t>(r.signatureData.size(), 64));
  return record;
}

}  // namespace fwsim
