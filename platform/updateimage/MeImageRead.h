// Reads back what MeImageBuild and MeVolume lay out, from bytes that may be
// hostile: the ME file among the volumes of the ME area (found as the
// firmware finds it), the ME payload an ME file carries (its raw body or its one section), and the
// partitions of an ME image ("$FPT" table, or one bare "$CPD") with each
// manifest's version and extension 22's variant key. Every read is bounded
// by the bytes given; a problem is reported, never thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/updateimage/MeImageBuild.h"

extern "C" {
#include "uefi/Base.h"
}

namespace platform::updateimage {

// The offset in area of the file named name, as the firmware's volume scan
// finds it: volumes by their file system (FFS2) in 16-byte steps over the
// length the first volume's header gives (bounded by area), the files of
// each on 8-byte boundaries up to the first erased or overrunning one.
std::optional<uint64_t> FindMeFile(std::span<const uint8_t> area, const EFI_GUID &name);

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
