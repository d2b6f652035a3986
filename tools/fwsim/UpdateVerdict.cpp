#include "UpdateVerdict.h"

#include <cstring>

#include "platform/app/UpdateApplication.h"
#include "platform/core/Text.h"
#include "platform/updateimage/Layout.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::Hex;

// The flash ranges the region passes own (a validation pass counts them, an
// update pass writes the blocks that start inside them).
constexpr FlashRange kPassRanges[] = {{0x0, 0x60000}, {0x170000, 0xCE0000}};
// A block index is 8 bits wide in the driver's walk.
constexpr uint32_t kMaxBlocks = 256;
// Bit 31 of the flags makes Update a second validation pass.
constexpr uint32_t kCountOnlyFlag = 0x80000000u;

// The ranges are half-open: 0x5FFFF is inside, 0x60000 is not.
bool InPassRange(uint64_t position) {
  for (const FlashRange &range : kPassRanges)
    if (position >= range.start && position < range.end) return true;
  return false;
}

std::string CallProblem(const char *name, const std::optional<uint32_t> &code) {
  if (!code) return std::string(name) + ": the platform reset or halted during the call";
  return std::string(name) + " returned " + Hex(*code, 8) + " " + platform::ResultCodeName(*code);
}

std::string Count(uint64_t n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

std::span<const FlashRange> PassRanges() { return kPassRanges; }

std::vector<HandedBlock> BlocksThePassesWrite(std::span<const uint8_t> image) {
  std::vector<HandedBlock> blocks;
  for (const HandedBlock &block : PackageBlocks(image))
    if (block.handed) blocks.push_back(block);
  return blocks;
}

std::vector<HandedBlock> PackageBlocks(std::span<const uint8_t> image) {
  std::vector<HandedBlock> blocks;
  if (image.size() < sizeof(uint32_t)) return blocks;
  uint32_t first = 0;
  std::memcpy(&first, image.data(), sizeof first);
  uint64_t offset = first;
  uint64_t position = 0;
  for (uint32_t index = 0; index < kMaxBlocks && offset < PACKAGE_AREA_END; ++index) {
    if (offset + ui::kBlockHeaderSize > image.size()) break;
    PACKAGE_BLOCK_HEADER header;
    std::memcpy(&header, image.data() + offset, sizeof header);
    if (header.ControlSize == PACKAGE_END_MARKER) break;
    const uint64_t span = ui::BlockSpan(header);
    if (offset + span > image.size()) break;
    blocks.push_back({index, header.FlashOffset, header.DataSize, offset + ui::kBlockHeaderSize + header.ControlSize,
                      InPassRange(position)});
    position += header.DataSize;
    offset += span;
  }
  return blocks;
}

std::vector<std::string> UpdateVerdict::ResultLines() const {
  if (Ok()) {
    return {"result: done: the flash holds the image in all " + std::to_string(blocksExpected) +
            " blocks the region passes write"};
  }
  std::vector<std::string> lines;
  for (const std::string &line : missing) lines.push_back("result: not done: " + line);
  return lines;
}

std::string UpdateVerdict::Summary() const {
  std::string text;
  for (const std::string &line : missing) text += (text.empty() ? "" : "; ") + line;
  return text;
}

UpdateVerdict JudgeUpdate(const UpdateWitness &w) {
  UpdateVerdict verdict;
  if (w.validateCode != UPDATE_OK) {
    verdict.missing.push_back(CallProblem("Validate", w.validateCode) + "; Update was not called");
    return verdict;
  }
  if (!w.updateCalled || w.updateCode != UPDATE_OK) verdict.missing.push_back(CallProblem("Update", w.updateCode));
  if (w.flags & kCountOnlyFlag) {
    verdict.missing.push_back("count-only flags (bit 31 of " + Hex(w.flags, 8) +
                              "): Update ran as a second validation pass and wrote nothing");
  }

  const std::vector<HandedBlock> expected = BlocksThePassesWrite(w.image);
  verdict.blocksExpected = expected.size();
  const std::vector<bool> written = MatchTaken(expected, *w.written);
  uint64_t neverWritten = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const HandedBlock &block = expected[i];
    if (written[i])
      ++verdict.blocksWritten;
    else
      ++neverWritten;
    const bool inFlash = uint64_t{block.flashOffset} + block.dataSize <= w.flash.size();
    if (!inFlash ||
        std::memcmp(w.flash.data() + block.flashOffset, w.image.data() + block.dataOffset, block.dataSize) != 0) {
      ++verdict.blocksDiffering;
    }
  }

  const uint64_t received = w.written->size() + w.refusals->size();
  if (w.updateCalled && received == 0 && !expected.empty()) {
    verdict.missing.push_back(
        "no write phase: no block reached the flash service (the update pass ended before writing "
        "any of the " +
        Count(expected.size(), "block") + " the passes hand over)");
  } else {
    if (!w.refusals->empty()) {
      verdict.missing.push_back(Count(w.refusals->size(), "block") +
                                " refused by the flash service (first: " + w.refusals->front() + ")");
    }
    if (neverWritten > w.refusals->size()) {
      verdict.missing.push_back(Count(neverWritten - w.refusals->size(), "block") + " of " +
                                Count(expected.size(), "block") +
                                " the passes hand over never reached the flash service");
    }
  }
  if (verdict.blocksDiffering > 0) {
    verdict.missing.push_back("the flash differs from the image in " + Count(verdict.blocksDiffering, "block") +
                              " of " + std::to_string(expected.size()));
  }
  if (w.me != nullptr && w.updateCalled) {
    if (std::string problem = MeProblem(*w.me); !problem.empty()) {
      const bool biosDone = verdict.missing.empty();
      verdict.missing.push_back("ME: " + problem + (biosDone ? " (the BIOS regions are written)" : ""));
    }
  }
  return verdict;
}

}  // namespace fwsim
