/*
 * Writes a BIOS tag into a flash image and finds one there again, both through the packed BIOS_TAG
 * layout. WriteBiosTag fills a zeroed record and copies it in whole. FindBiosTag scans the window
 * byte by byte for the signature and reads the fields behind it, trimmed to the bytes the flash
 * still has.
 */
#include "platform/board/BiosTag.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::board {

namespace {

constexpr uint32_t kOutdated = offsetof(BIOS_TAG, OutdatedFlag);
constexpr uint32_t kProject = offsetof(BIOS_TAG, ProjectName);
constexpr uint32_t kProject2 = offsetof(BIOS_TAG, ProjectName2);
constexpr uint32_t kVendor = offsetof(BIOS_TAG, VendorName);

// The record must be zeroed beforehand: at most 29 of the 30 bytes are copied, so the last one
// stays NUL.
void PutField(CHAR8 (&field)[BIOS_TAG_NAME_SIZE], const std::string &text) {
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), BIOS_TAG_NAME_SIZE - 1));
}

// The field at `at`, cut at its terminator, at BIOS_TAG_NAME_SIZE or at the
// end of the flash part (room bytes of tag are there).
std::string GetField(const uint8_t *tag, uint32_t at, uint32_t room) {
  // Also keeps room - at below from wrapping. A field starting 10 bytes before the flash end
  // yields at most 10 characters.
  if (room <= at) return "";
  const char *text = reinterpret_cast<const char *>(tag + at);
  return std::string(text, strnlen(text, std::min(BIOS_TAG_NAME_SIZE, room - at)));
}

}  // namespace

// Precondition: offset plus the record size lies within flash, since subspan does not check it.
void WriteBiosTag(std::span<uint8_t> flash, uint32_t offset, const BiosTag &tag) {
  BIOS_TAG record{};
  std::memcpy(record.Signature, BIOS_TAG_SIGNATURE, BIOS_TAG_SIGNATURE_SIZE);
  record.OutdatedFlag = tag.outdatedFlag;
  PutField(record.ProjectName, tag.projectName);
  PutField(record.ProjectName2, tag.projectName2);
  PutField(record.VendorName, tag.vendorName);
  std::memcpy(flash.subspan(offset, sizeof record).data(), &record, sizeof record);
}

std::optional<FoundTag> FindBiosTag(std::span<const uint8_t> flash) {
  if (flash.size() < uint64_t{kTagWindowOffset} + kTagWindowSize) return std::nullopt;
  const uint8_t *window = flash.data() + kTagWindowOffset;
  for (uint32_t i = 0; i + BIOS_TAG_SIGNATURE_SIZE <= kTagWindowSize; ++i) {
    if (std::memcmp(window + i, BIOS_TAG_SIGNATURE, BIOS_TAG_SIGNATURE_SIZE) != 0) continue;
    const uint8_t *tag = window + i;
    // Counted to the end of the flash, not of the window, so fields may run past the window.
    const uint32_t room = static_cast<uint32_t>(flash.size() - (kTagWindowOffset + i));
    FoundTag found{kTagWindowOffset + i, {}};
    if (room > kOutdated) found.tag.outdatedFlag = tag[kOutdated];
    found.tag.projectName = GetField(tag, kProject, room);
    found.tag.projectName2 = GetField(tag, kProject2, room);
    found.tag.vendorName = GetField(tag, kVendor, room);
    return found;
  }
  return std::nullopt;
}

}  // namespace platform::board
