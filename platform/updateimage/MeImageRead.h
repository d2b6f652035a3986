// Reads back what MeImageBuild lays out, from bytes that may be hostile: the
// ME payload an ME file carries (its raw body or its one section), and the
// partitions of an ME image ("$FPT" table, or one bare "$CPD") with each
// manifest's version and extension 22's variant key. Every read is bounded
// by the bytes given; a problem is reported, never thrown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/updateimage/MeImageBuild.h"

namespace platform::updateimage {

struct MeFilePayload {
  std::string section;  // "none" (raw file), "raw", "compressed" or "guided"
  std::vector<uint8_t> bytes;
  std::string problem;  // "" when bytes hold the payload
};

// file: from the FFS file's header on; only the bytes its size field covers
// are read, and a size field longer than file is a problem.
MeFilePayload ReadMeFilePayload(std::span<const uint8_t> file);

struct MeImagePartition {
  uint32_t name = 0;  // four-character code
  MeVersion version{};
  uint32_t variantKey = 0;
};

struct MeImageContents {
  std::vector<MeImagePartition> partitions;
  std::string problem;  // "" when every listed partition was read
};

// The partitions the table lists (entries of length 0 skipped), or the bare
// partition at the start.
MeImageContents ReadMeImage(std::span<const uint8_t> image);

}  // namespace platform::updateimage
