#include "MeReport.h"

#include <algorithm>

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

std::string FaultNote(const std::string &fault) { return FaultLine(fault) + " (--me-fault " + fault + ")"; }

const std::string *VersionOf(const MeVersions &versions, const std::string &name) {
  for (const auto &[n, v] : versions)
    if (n == name) return &v;
  return nullptr;
}

// How the ME's versions fall short of the image's, over the partitions both
// have ("" when they do not); shared: whether they have any in common.
std::string Shortfall(const MeVersions &running, const MeVersions &image, bool &shared) {
  shared = false;
  std::string text;
  for (const auto &[name, version] : image) {
    const std::string *mine = VersionOf(running, name);
    if (mine == nullptr) continue;
    shared = true;
    if (*mine != version)
      text += (text.empty() ? "" : ", ") + name + " runs " + *mine + ", the image carries " + version;
  }
  return text;
}

// What the ME did with what it was sent (or that nothing was), when that is
// not what the image asks.
std::string MissLine(const MeReport &r, const std::string &shortfall, bool shared) {
  std::string line;
  if (!r.refusal.empty())
    line = "the ME refused the ME image (" + r.refusal + ")";
  else if (r.stillApplying)
    line = "the ME had not finished applying the ME image when the driver stopped waiting";
  else if (r.sent && r.finalStatus && *r.finalStatus != 0)
    line = "the ME did not apply the ME image (final status " + std::to_string(*r.finalStatus) + ")";
  else if (r.updated && !shared)
    line = "the ME applied the ME image, but has none of its partitions";
  else if (r.updated)
    line = "the ME applied the ME image but does not run its versions (" + shortfall + ")";
  else if (r.sent)
    line = "the ME image was sent but not applied";
  else if (!r.fault.empty())
    line = "not sent: " + FaultNote(r.fault);
  else if (!shared)
    line = "not sent: the ME has none of the image's partitions";
  else
    line = "nothing sent, yet the ME does not run the image's versions (" + shortfall + ")";
  if (!r.fault.empty() && (r.sent || r.updated)) line += "; " + FaultNote(r.fault);
  if (r.versionsAfter == r.versionsBefore) line += "; the ME still runs its old versions";
  return line;
}

}  // namespace

void JudgeMe(MeReport &r) {
  r.ok = false;
  if (!r.present) {
    r.ok = true;
    r.line = "no ME on the board";
    return;
  }
  if (!r.notReached.empty() && !r.sent) {
    r.line = "not sent: " + r.notReached;
    return;
  }
  const MeTarget &t = r.target;
  if (!t.problem.empty()) {
    r.line = r.sent ? MissLine(r, "", true) + "; and the tool reads: " + t.problem : "not sent: " + t.problem;
    if (!r.sent && !r.fault.empty()) r.line += "; " + FaultNote(r.fault);
    return;
  }
  if (!t.carried) {
    r.ok = !r.sent;
    r.line = r.sent ? "the ME was sent an ME image the tool does not find in the update image (" + t.absent + ")"
                    : "nothing sent: the update image carries no ME image (" + t.absent + ")";
    return;
  }
  bool shared = false;
  const std::string shortfall = Shortfall(r.versionsAfter, t.versions, shared);
  const bool atImage = shared && shortfall.empty();
  if (atImage && r.updated) {
    r.ok = true;
    r.line = "the ME took the ME image and runs its versions";
    if (!r.fault.empty())
      r.line += "; --me-fault " + r.fault + " (" + FaultLine(r.fault) + ") is at a step this run did not reach";
    return;
  }
  if (atImage && !r.sent) {
    r.ok = true;
    r.line = "nothing needed: the ME already runs the image's versions";
    if (!r.fault.empty()) r.line += "; --me-fault " + r.fault + " (" + FaultLine(r.fault) + ") did not matter";
    return;
  }
  r.line = MissLine(r, shortfall, shared);
}

std::string MeProblem(const MeReport &r) {
  if (r.ok || (!r.notReached.empty() && !r.sent)) return "";
  return r.line;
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
