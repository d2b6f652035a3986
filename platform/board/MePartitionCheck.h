// How the board's ME reads the image data it received: code partitions laid
// back to back, each with its manifest (vendor, version, CRC over the
// partition) and extension 22 (partition length, variant key).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/board/MeState.h"

namespace platform::board {

struct ReceivedPartition {
  std::string name;
  MeVersion version{};
  uint32_t variantKey = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct PartitionWalk {
  std::vector<ReceivedPartition> partitions;
  std::string problem;  // "" when every byte belongs to a sound partition
};

PartitionWalk WalkPartitions(std::span<const uint8_t> data);

}  // namespace platform::board
