// Test builders for the ME side of an update image: ME images ($FPT with
// $CPD partitions, each with a $MN2 manifest and extension 22), the FFS file
// that carries one (raw, or a raw, compressed or CRC32 GUID-defined section),
// the firmware volume, and a large signed update image with that volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/MeState.h"
#include "platform/updateimage/Signing.h"

namespace fwtest {

struct MePartitionSpec {
  std::string name;
  platform::board::MeVersion version{};
  uint32_t variantKey = 0;
  uint32_t bodySize = 0x200;   // filler after the manifest
  uint32_t vendor = 0x8086;
};

struct MeImageSpec {
  std::vector<MePartitionSpec> partitions;   // listed in the table
  std::vector<MePartitionSpec> extraVariants;  // laid past the table's end
  uint32_t tableEntries = 0;  // 0: one per partition; more: padded with empty entries
};

// The ME's own partitions at version, with the ME's default variant keys.
MeImageSpec MeSpecAt(const platform::board::MeVersion &version);

std::vector<uint8_t> BuildMePartition(const MePartitionSpec &spec);
std::vector<uint8_t> BuildMeImage(const MeImageSpec &spec);

enum class MeFileForm { RawFile, RawSection, Compressed, Guided };
// An FFS file named name (default: the ME file of the board's table).
std::vector<uint8_t> BuildMeFile(const std::vector<uint8_t> &payload, MeFileForm form);
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t type, const std::vector<uint8_t> &body);
std::vector<uint8_t> Section(uint8_t type, const std::vector<uint8_t> &body);

// A firmware volume of volumeSize bytes holding the files in order.
std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, uint32_t volumeSize = 0x100000);

// A large update image (BIOS regions of the e2e flash) with area laid at the
// ME volume offset (the rest of the ME area erased), signed with the board key.
std::vector<uint8_t> LargeImageWithMeArea(const std::vector<uint8_t> &area);

}  // namespace fwtest
