// The BIOS tag ("$BOOTEFI$") that names the running firmware's project,
// vendor and outdated flag, and the window of the flash part where the
// update driver looks for it (flash offset 0xE60000, 0x80000 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "board/BiosTag.h"

namespace platform::board {

inline constexpr uint32_t kTagWindowOffset = BIOS_TAG_WINDOW_FLASH_OFFSET;
inline constexpr uint32_t kTagWindowSize = BIOS_TAG_WINDOW_SIZE;

struct BiosTag {
  std::string projectName = "VX3318QL";
  std::string projectName2 = "VX3318QL";
  std::string vendorName = "ORVA";
  uint8_t outdatedFlag = 0;
};

// Bytes a tag occupies: signature, flags, two 30-byte project fields and a
// 30-byte vendor field.
inline constexpr uint32_t kBiosTagSize = sizeof(BIOS_TAG);

// Writes tag at flash offset (the names are cut to 29 characters).
void WriteBiosTag(std::span<uint8_t> flash, uint32_t offset, const BiosTag &tag);

struct FoundTag {
  uint32_t flashOffset;
  BiosTag tag;
};
// The lowest tag wholly inside the window, as the driver finds it.
std::optional<FoundTag> FindBiosTag(std::span<const uint8_t> flash);

}  // namespace platform::board
