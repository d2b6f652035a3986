// What fwsim update knows of each block and of the run's course beyond its
// counts, added to its JSON document (and so drawn by its report): every
// block of the image with what became of it, the ranges the region passes
// write, the BIOS tag before and after, and the progress over virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Output.h"
#include "platform/board/BiosTag.h"
#include "platform/board/FlashService.h"

namespace fwsim {

// One progress callback: virtual time, the units Update still has to do and
// the record's phase.
struct ProgressSample {
  uint64_t ns = 0;
  int32_t pendingUnits = 0;
  uint8_t phase = 0;
};

struct UpdateFacts {
  std::span<const uint8_t> image, flashBefore, flashAfter;
  const std::vector<platform::board::FlashService::WrittenBlock> *written = nullptr;
  const std::vector<platform::board::FlashService::RefusedBlock> *refused = nullptr;
  int32_t totalUnits = 0;  // what Validate left to do
  std::vector<ProgressSample> samples;
};

// Block states, as "state" names them:
//   written          handed over, written by the flash service, and the flash holds it
//   written-differs  written, but the flash no longer holds it
//   refused          handed over and refused by the flash service ("refusal" says why)
//   never-written    no pass wrote it although the flash differs from it
//   unchanged        not written, and the flash held it already
// Adds "flash_size", "pass_ranges", "blocks", "bios_tag" {"before","after"}
// and "progress" {"total_units","samples"}.
void AddUpdateFacts(Json &out, const UpdateFacts &facts);

// "flash_size" (the board's part) and "pass_ranges" [{"start","end"}]: where
// an image's blocks can land and which of it the region passes write.
void AddFlashLayout(Json &out);

// {"flash_offset","project_name","project_name2","vendor_name","outdated_flag"}, or null.
Json BiosTagJson(const std::optional<platform::board::FoundTag> &tag);

}  // namespace fwsim
