#include "ReportUpdateFacts.h"

#include <cstring>

#include "UpdateVerdict.h"
#include "board/ProgressRecord.h"
#include "platform/board/SpiFlash.h"

namespace fwsim {
namespace {

bool Holds(std::span<const uint8_t> flash, std::span<const uint8_t> image, const HandedBlock &b) {
  if (uint64_t{b.flashOffset} + b.dataSize > flash.size() || b.dataOffset + b.dataSize > image.size()) return false;
  return std::memcmp(flash.data() + b.flashOffset, image.data() + b.dataOffset, b.dataSize) == 0;
}

const char *PhaseName(uint8_t phase) {
  switch (phase) {
    case PROGRESS_PHASE_IDLE: return "idle";
    case PROGRESS_PHASE_WRITING: return "writing";
    case PROGRESS_PHASE_DONE: return "done";
  }
  return "other";
}

Json BlocksJson(const UpdateFacts &f) {
  const std::vector<HandedBlock> blocks = PackageBlocks(f.image);
  std::vector<HandedBlock> handed;
  std::vector<size_t> handedAt;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].handed) continue;
    handed.push_back(blocks[i]);
    handedAt.push_back(i);
  }
  // Matched against the handed blocks only, as the verdict counts them.
  std::vector<bool> written(blocks.size(), false), refused(blocks.size(), false);
  std::vector<std::string> refusal(blocks.size());
  const std::vector<bool> w = MatchTaken(handed, *f.written);
  std::vector<platform::board::FlashService::RefusedBlock> left = *f.refused;
  for (size_t h = 0; h < handed.size(); ++h) {
    written[handedAt[h]] = w[h];
    for (auto it = left.begin(); !w[h] && it != left.end(); ++it) {
      if (it->flashOffset != handed[h].flashOffset || it->size != handed[h].dataSize) continue;
      refused[handedAt[h]] = true;
      refusal[handedAt[h]] = it->why;
      left.erase(it);
      break;
    }
  }
  Json out = Json::array();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const HandedBlock &b = blocks[i];
    const bool after = Holds(f.flashAfter, f.image, b);
    const char *state = written[i]   ? (after ? "written" : "written-differs")
                        : refused[i] ? "refused"
                        : after      ? "unchanged"
                                     : "never-written";
    out.push_back(Json{{"index", b.index},
                       {"flash_offset", b.flashOffset},
                       {"size", b.dataSize},
                       {"data_offset", b.dataOffset},
                       {"handed_over", b.handed},
                       {"state", state},
                       {"refusal", refused[i] ? Json(refusal[i]) : Json(nullptr)},
                       {"held_before", Holds(f.flashBefore, f.image, b)},
                       {"held_after", after}});
  }
  return out;
}

}  // namespace

Json BiosTagJson(const std::optional<platform::board::FoundTag> &tag) {
  if (!tag) return nullptr;
  return Json{{"flash_offset", tag->flashOffset},
              {"project_name", tag->tag.projectName},
              {"project_name2", tag->tag.projectName2},
              {"vendor_name", tag->tag.vendorName},
              {"outdated_flag", tag->tag.outdatedFlag}};
}

void AddFlashLayout(Json &out) {
  out["flash_size"] = platform::board::SpiFlash::kSize;
  Json ranges = Json::array();
  for (const FlashRange &r : PassRanges()) ranges.push_back(Json{{"start", r.start}, {"end", r.end}});
  out["pass_ranges"] = ranges;
}

void AddUpdateFacts(Json &out, const UpdateFacts &f) {
  AddFlashLayout(out);
  out["blocks"] = BlocksJson(f);
  out["bios_tag"] = Json{{"window", Json{{"start", platform::board::kTagWindowOffset},
                                         {"end", platform::board::kTagWindowOffset + platform::board::kTagWindowSize}}},
                         {"before", BiosTagJson(platform::board::FindBiosTag(f.flashBefore))},
                         {"after", BiosTagJson(platform::board::FindBiosTag(f.flashAfter))}};
  Json samples = Json::array();
  for (const ProgressSample &s : f.samples)
    samples.push_back(Json{{"ns", s.ns}, {"pending_units", s.pendingUnits}, {"phase", PhaseName(s.phase)}});
  out["progress"] = Json{{"total_units", f.totalUnits}, {"samples", samples}};
}

}  // namespace fwsim
