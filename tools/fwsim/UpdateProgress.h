// fwsim update's progress: the bar on stderr follows PendingUnits against the
// total Validate left, and the phase of the driver's progress records; the
// samples over virtual time are kept for the JSON document.
#pragma once

#include <cstdint>
#include <vector>

#include "ReportUpdateFacts.h"
#include "board/ProgressRecord.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/ManagementEngine.h"
#include "platform/core/Clock.h"

namespace fwsim {

struct UpdateProgress {
  platform::UpdateApplication *app = nullptr;
  const platform::board::ManagementEngine *me = nullptr;
  bool draw = false;
  int32_t total = 0;
  int lastPercent = -1;
  uint8_t phase = 0;

  bool writePhaseSeen = false;
  int columns = 80;
  // Kept for the JSON document once Update has a total to count down.
  const platform::VirtualClock *clock = nullptr;
  std::vector<ProgressSample> samples;

  void Sample(uint8_t phase);
  void Draw(const char *what);
  void Line(const char *text);
  void End();
};

// The progress the driver's records go to from now on; nullptr: none.
void FollowProgress(UpdateProgress *progress);

// The progress callback handed to Validate and Update.
VOID EFIAPI OnProgress(CONST VOID *record);

}  // namespace fwsim
