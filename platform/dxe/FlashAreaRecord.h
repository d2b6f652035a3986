// Builds the flash-area record that earlier boot phases leave for DXE, and
// publishes it as a GUID HOB or as a configuration table. Descriptor size
// and element stride can be set apart from the usual 40 and 48 bytes, and
// trailing bytes added, so odd records can be built too.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/Protocol/FlashAreaRecord.h"
}

namespace platform {
class Platform;
}

namespace platform::dxe {

struct FlashArea {
  EFI_GUID name{};
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t attributes = 0;  // FLASH_AREA_TRUSTED
};

class FlashAreaRecordBuilder {
 public:
  FlashAreaRecordBuilder &Add(const FlashArea &area) {
    areas_.push_back(area);
    return *this;
  }
  // Descriptor size D (at least 40) and element stride S (at least 8 + D).
  FlashAreaRecordBuilder &Layout(uint32_t descriptorSize, uint32_t stride);
  // Bytes after the last whole element (a record that is not a whole number of strides).
  FlashAreaRecordBuilder &Trailing(uint32_t bytes) {
    trailing_ = bytes;
    return *this;
  }
  // The whole record, its 24-byte GUID HOB header included (length L in it).
  std::vector<uint8_t> Bytes() const;
  const std::vector<FlashArea> &Areas() const { return areas_; }

  // Adds the record to the HOB list (before the list is sealed).
  void PublishAsHob(Platform &platform) const;
  // Installs a pool copy of the record as a configuration table. The copy is
  // platform memory and lives as long as the platform's pool.
  void PublishAsTable(Platform &platform) const;

 private:
  std::vector<FlashArea> areas_;
  uint32_t descriptorSize_ = sizeof(FLASH_AREA_DESCRIPTOR);
  uint32_t stride_ = FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET + sizeof(FLASH_AREA_DESCRIPTOR);
  uint32_t trailing_ = 0;
};

}  // namespace platform::dxe
