/*
 * Turns the state of the ME model after a run into a report, and the report into text for people.
 * FillMeReport copies the versions, the violations and the outcome of the last transfer; MeLine
 * picks one sentence from those fields, and MeProblem passes that sentence on only when the run
 * fell short. Nothing here sets present, versionsBefore or fault, so the caller has to.
 */
#include "MeReport.h"

#include "platform/board/ManagementEngine.h"

namespace fwsim {

namespace pb = platform::board;

// Expects a fresh report: versions are appended, and an early return leaves the remaining fields
// at their defaults. Without a transfer, versions and violations are still filled in but sent
// stays false.
void FillMeReport(MeReport &report, const pb::ManagementEngine *me) {
  if (me == nullptr) return;
  for (const auto &p : me->State().partitions) report.versionsAfter.push_back({p.name, pb::VersionText(p.version)});
  report.violations = me->Violations();
  if (me->Transfers().empty()) return;
  const pb::ManagementEngine::Transfer &t = me->Transfers().back();
  report.sent = true;
  report.refusal = t.refusal;
  report.stillApplying = me->Updating();
  // The status is taken only once the transfer has ended and the ME is idle; until then
  // finalStatus stays empty.
  if (t.ended && !me->Updating()) report.finalStatus = me->State().lastFinalStatus;
  report.updated = t.ended && t.refusal.empty() && !me->Updating() && me->State().lastUpdateApplied;
}

namespace {

// What each injected fault keeps the ME from doing.
std::string FaultLine(const std::string &fault) {
  if (fault == "connect-refused") return "the ME's firmware-update client refused the connection";
  if (fault == "timeout") return "the ME's firmware-update client did not answer";
  if (fault == "data-reply-fails") return "the ME answered the image data with a failing status";
  if (fault == "capability-zero") return "the ME's capability rule 7 is 0: it allows no update";
  if (fault == "ish-refuses") return "the ME's sensor hub refused its transfer";
  if (fault == "hidden") return "the ME's host interface is hidden: no HECI device";
  if (fault == "final-status-531") return "the ME ended the update with status 531 and did not apply it";
  if (fault == "never-finishes") return "the ME stopped at 50 % and never sent its end reply";
  // An unlisted kind is still named in the output.
  return "injected fault " + fault;
}

}  // namespace

std::string MeLine(const MeReport &r) {
  if (!r.present) return "no ME on the board";
  // A success with a fault injected means that the run never came to the faulty step, so the line
  // says so.
  if (r.updated && !r.fault.empty()) {
    return "the ME took the ME image and runs its versions; --me-fault " + r.fault + " (" + FaultLine(r.fault) +
           ") is at a step this run did not reach";
  }
  if (r.updated) return "the ME took the ME image and runs its versions";
  std::string line;
  // The order matters, as the first match wins: a refusal hides a later state. A final status of
  // 531 is quoted, while a status of 0 without an update falls through to "sent but not applied".
  if (!r.refusal.empty()) {
    line = "the ME refused the ME image (" + r.refusal + ")";
  } else if (r.stillApplying) {
    line = "the ME had not finished applying the ME image when the driver stopped waiting";
  } else if (r.sent && r.finalStatus && *r.finalStatus != 0) {
    line = "the ME did not apply the ME image (final status " + std::to_string(*r.finalStatus) + ")";
  } else if (!r.sent && r.fault.empty()) {
    return "nothing sent: the update image carries no ME image the ME needs (none, or at the running versions)";
  } else if (!r.sent) {
    line = "nothing sent";
  } else {
    line = "the ME image was sent but not applied";
  }
  if (!r.fault.empty()) line += "; " + FaultLine(r.fault) + " (--me-fault " + r.fault + ")";
  return line + "; the ME still runs its old versions";
}

std::string MeProblem(const MeReport &r) {
  // With nothing sent and no fault injected the run asked nothing of the ME, so this is no
  // problem.
  if (!r.present || r.updated) return "";
  // An injected fault or a transfer that was not applied: what was asked of the ME is not on it.
  if (!r.sent && r.fault.empty()) return "";
  return MeLine(r);
}

std::string ResetTypeName(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform-specific";
  }
  // Reached for values outside the four cases, so 7 gives "type 7".
  return "type " + std::to_string(static_cast<int>(type));
}

}  // namespace fwsim
