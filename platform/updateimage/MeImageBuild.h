// Complete ME images in the vendor's formats, from a description: a flash
// partition table ("$FPT") with one code partition directory ("$CPD") per
// partition, each holding a "$MN2" manifest with extension 22 (partition
// length, variant key) and a CRC over the partition. Extra variants are laid
// past the table's end; a bare image is one partition without a table. The
// description format is documented in docs/me-images.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::updateimage {

using MeVersion = std::array<uint16_t, 4>;  // major, minor, hotfix, build

struct MePartitionSpec {
  std::string name;  // four characters
  MeVersion version{};
  uint32_t variantKey = 0;
  uint32_t bodySize = 0x200;  // filler after the manifest
  uint32_t vendor = 0x8086;
};

struct MeImageSpec {
  std::vector<MePartitionSpec> partitions;     // listed in the table
  std::vector<MePartitionSpec> extraVariants;  // laid past the table's end
  // 0: one per partition; more: padded with empty entries (the description
  // allows 57, the builder more, for tables a reader must refuse).
  uint32_t tableEntries = 0;
  // Not empty: the image is this listed partition alone (no table), then the extra variants.
  std::string bareCpd;
};

// "a.b.c.d" with four decimal numbers of 16 bits; nullopt otherwise.
std::optional<MeVersion> ParseMeVersion(const std::string &text);
std::string MeVersionText(const MeVersion &version);
// The name as the ME's four-character code (little-endian word).
uint32_t MeFourCc(const std::string &name);
// The other way: the code as text, '?' for a byte that is not printable.
std::string MeFourCcText(uint32_t code);
// The CRC-32 a partition's manifest carries: over the whole partition, with
// the field itself taken as 0.
uint32_t MePartitionCrc(std::span<const uint8_t> partition, uint32_t manifestOffset);

std::vector<uint8_t> BuildMePartition(const MePartitionSpec &spec);
// std::invalid_argument for a spec the formats cannot hold.
std::vector<uint8_t> BuildMeImage(const MeImageSpec &spec);

// The JSON description; std::invalid_argument with the reason when it is
// malformed or asks for an image the formats cannot hold.
MeImageSpec ParseMeImageDescription(const std::string &text);

}  // namespace platform::updateimage
