// Whether an update did what the user asked. The driver reads no status
// back from the flash service, so Update returns 0 after a pass that wrote
// nothing or had blocks refused; the application is the only witness. It
// walks the image's package as the driver does, takes the blocks the
// region passes hand over (those whose position in the flash data stream
// lies in flash 0x0-0x60000 or 0x170000-0xCE0000, the ranges the passes
// own), and wants each written by the flash service and the flash to hold
// the block's data at its flash offset.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MeReport.h"
#include "platform/board/FlashService.h"

namespace fwsim {

// Flash [start, end).
struct FlashRange {
  uint32_t start = 0, end = 0;
};
// The flash ranges the region passes write: 0x0-0x60000 and 0x170000-0xCE0000.
std::span<const FlashRange> PassRanges();

struct HandedBlock {
  uint32_t index = 0;
  uint32_t flashOffset = 0;  // where the flash service puts it
  uint32_t dataSize = 0;
  uint64_t dataOffset = 0;  // of its data section in the image
  bool handed = true;       // a region pass hands it to the flash service
};

// Every block of the image's package as the driver walks it, in package order.
std::vector<HandedBlock> PackageBlocks(std::span<const uint8_t> image);
// The blocks an update pass hands to the flash service, in package order.
std::vector<HandedBlock> BlocksThePassesWrite(std::span<const uint8_t> image);

// For each block, whether the flash service took one of that offset and size
// (each entry of taken matches one block at most, first come first served).
template <typename Taken>
std::vector<bool> MatchTaken(const std::vector<HandedBlock> &blocks, std::vector<Taken> taken) {
  std::vector<bool> matched(blocks.size(), false);
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (auto it = taken.begin(); it != taken.end(); ++it) {
      if (it->flashOffset == blocks[i].flashOffset && it->size == blocks[i].dataSize) {
        taken.erase(it);
        matched[i] = true;
        break;
      }
    }
  }
  return matched;
}

struct UpdateWitness {
  std::optional<uint32_t> validateCode;
  std::optional<uint32_t> updateCode;  // nullopt: not called, or the boot ended in it
  bool updateCalled = false;
  uint32_t flags = 0;
  std::span<const uint8_t> image;
  std::span<const uint8_t> flash;  // after the run
  const std::vector<platform::board::FlashService::WrittenBlock> *written = nullptr;
  const std::vector<std::string> *refusals = nullptr;
  // What the board's ME did, judged (nullptr: not judged). An ME that does
  // not run the update image's ME versions after a run that came to the ME
  // is a missing line: the BIOS regions may all be written and the run is
  // still not done.
  const MeReport *me = nullptr;
};

struct UpdateVerdict {
  uint64_t blocksExpected = 0;       // handed over by the passes
  uint64_t blocksWritten = 0;        // of those, written by the flash service
  uint64_t blocksDiffering = 0;      // of those, not held by the flash now
  std::vector<std::string> missing;  // one line per thing that is not done
  bool Ok() const { return missing.empty(); }
  std::string Summary() const;  // the lines joined with "; "
  // The "result: ..." lines the text report ends with.
  std::vector<std::string> ResultLines() const;
};

UpdateVerdict JudgeUpdate(const UpdateWitness &witness);

}  // namespace fwsim
