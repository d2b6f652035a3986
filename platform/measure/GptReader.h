// Reads and checks a disk's GUID partition table through Block I/O, as a
// measurement service must before it measures it: the primary header at LBA
// 1 (signature, its own CRC, its place, usable range and entry array within
// the disk) and the entry array (its CRC). The result is the
// EV_EFI_GPT_EVENT data: the 92-byte header, the count of used entries and
// those entries in table order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Protocol/BlockIo.h"
}

namespace platform::dxe {

// Entry arrays beyond this many bytes are refused rather than read.
inline constexpr uint64_t kGptMaxEntryArrayBytes = 1u << 20;

struct GptRead {
  std::vector<uint8_t> eventData;  // UEFI_GPT_DATA; empty when refused
  uint64_t usedEntries = 0;
  std::string error;  // why the table was refused; empty when it is sound
  bool Ok() const { return error.empty(); }
};

GptRead ReadGpt(EFI_BLOCK_IO_PROTOCOL *blockIo);

}  // namespace platform::dxe
