#include "platform/board/BiosTag.h"

#include <algorithm>
#include <cstring>

namespace platform::board {

namespace {

constexpr char kSignature[] = "$BOOTEFI$";
constexpr uint32_t kSignatureSize = 9;
constexpr uint32_t kOutdated = 11, kProject = 14, kProject2 = 44, kVendor = 74, kFieldSize = 30;

void PutField(uint8_t *tag, uint32_t at, const std::string &text) {
  std::memset(tag + at, 0, kFieldSize);
  std::memcpy(tag + at, text.data(), std::min<size_t>(text.size(), kFieldSize - 1));
}

std::string GetField(const uint8_t *tag, uint32_t at, uint32_t max) {
  const char *text = reinterpret_cast<const char *>(tag + at);
  return std::string(text, strnlen(text, max));
}

}  // namespace

void WriteBiosTag(std::span<uint8_t> flash, uint32_t offset, const BiosTag &tag) {
  uint8_t *at = flash.subspan(offset, kBiosTagSize).data();
  std::memset(at, 0, kBiosTagSize);
  std::memcpy(at, kSignature, kSignatureSize);
  at[kOutdated] = tag.outdatedFlag;
  PutField(at, kProject, tag.projectName);
  PutField(at, kProject2, tag.projectName2);
  PutField(at, kVendor, tag.vendorName);
}

std::optional<FoundTag> FindBiosTag(std::span<const uint8_t> flash) {
  if (flash.size() < uint64_t{kTagWindowOffset} + kTagWindowSize) return std::nullopt;
  const uint8_t *window = flash.data() + kTagWindowOffset;
  for (uint32_t i = 0; i + kSignatureSize <= kTagWindowSize; ++i) {
    if (std::memcmp(window + i, kSignature, kSignatureSize) != 0) continue;
    const uint8_t *tag = window + i;
    const uint32_t room = static_cast<uint32_t>(flash.size() - (kTagWindowOffset + i));
    FoundTag found{kTagWindowOffset + i, {}};
    if (room > kOutdated) found.tag.outdatedFlag = tag[kOutdated];
    found.tag.projectName = room > kProject ? GetField(tag, kProject, std::min(kFieldSize, room - kProject)) : "";
    found.tag.projectName2 = room > kProject2 ? GetField(tag, kProject2, std::min(kFieldSize, room - kProject2)) : "";
    found.tag.vendorName = room > kVendor ? GetField(tag, kVendor, std::min(kFieldSize, room - kVendor)) : "";
    return found;
  }
  return std::nullopt;
}

}  // namespace platform::board
