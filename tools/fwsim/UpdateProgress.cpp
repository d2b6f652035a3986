#include "UpdateProgress.h"

#include <cstdio>
#include <cstring>

#include "ProgressBar.h"

namespace fwsim {
namespace {

UpdateProgress *gProgress = nullptr;

}  // namespace

namespace {
bool SameValue(const ProgressSample &a, const ProgressSample &b) {
  return a.pendingUnits == b.pendingUnits && a.phase == b.phase;
}
}  // namespace

// A run of equal samples keeps its first and last only: an ME that polls for
// minutes reports the same progress a million times, and the chart needs
// only where the line changes.
void UpdateProgress::Sample(uint8_t phase) {
  if (total <= 0 || clock == nullptr) return;
  const ProgressSample now{clock->NowNs(), app->PendingUnits(), phase};
  const size_t n = samples.size();
  if (n >= 2 && SameValue(samples[n - 1], now) && SameValue(samples[n - 2], now)) {
    samples.back().ns = now.ns;
    return;
  }
  samples.push_back(now);
}

void UpdateProgress::Draw(const char *what) {
  if (!draw) return;
  int32_t pending = app->PendingUnits();
  int percent = total <= 0 ? 0 : static_cast<int>((int64_t{total} - pending) * 100 / total);
  percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  if (percent == lastPercent) return;
  lastPercent = percent;
  // Back to the line's start, the line, then erase whatever a longer one left.
  std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(what, percent, columns).c_str());
  std::fflush(stderr);
}

void UpdateProgress::Line(const char *text) {
  if (!draw) return;
  std::fprintf(stderr, "%s\n", text);
}

void UpdateProgress::End() {
  if (draw && lastPercent >= 0) std::fprintf(stderr, "\n");
  lastPercent = -1;
}

void FollowProgress(UpdateProgress *progress) { gProgress = progress; }

VOID EFIAPI OnProgress(CONST VOID *record) {
  if (gProgress == nullptr) return;
  PROGRESS_RECORD copy;
  std::memcpy(&copy, record, sizeof copy);
  gProgress->phase = copy.Phase;
  gProgress->Sample(copy.Phase);
  if (copy.Phase != PROGRESS_PHASE_IDLE) gProgress->writePhaseSeen = true;
  const bool meUpdating = gProgress->me != nullptr && !gProgress->me->Transfers().empty();
  gProgress->Draw(copy.Phase == PROGRESS_PHASE_DONE ? "finished" : meUpdating ? "ME update" : "writing");
}

}  // namespace fwsim
