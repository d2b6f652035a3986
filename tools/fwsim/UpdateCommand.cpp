// fwsim update: act as the update application on a board. Boot the platform
// with the board attached, load Flashwright, hand it the image through
// FLASH_UPDATE_PROTOCOL (Validate, then Update if that succeeded), check that
// the flash now holds what the passes were to write, report what each call
// returned and what the board saw, and keep the board's new state.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "Command.h"
#include "Options.h"
#include "Output.h"
#include "ProgressBar.h"
#include "ReportOption.h"
#include "ReportUpdateFacts.h"
#include "MeReport.h"
#include "UpdateVerdict.h"
#include "board/ProgressRecord.h"
extern "C" {
#include "board/ResetTrigger.h"
}
#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/core/Text.h"
#include "platform/updateimage/Files.h"
#include "platform/updateimage/ImageCheck.h"
#include "platform/updateimage/Layout.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::Hex;
using platform::board::Board;

constexpr uint32_t kDefaultCallerRevision = 0x0202;
constexpr uint32_t kDefaultFlags = UPDATE_FLAG_VERIFY_IN_VALIDATE;
constexpr uint32_t kCountOnlyFlag = 0x80000000u;
constexpr uint8_t kCmosFlashSeconds = 0x60;

const char kDescription[] =
    "Runs the update application on the board in DIR: boots the modelled platform with the\n"
    "board attached, loads Flashwright, stores the caller revision (default 0x0202), calls\n"
    "Validate with the image and FLAGS (default 0x10: verify while validating) and, only if it\n"
    "returned 0, Update. Prints each call's result code and status text, CMOS byte 0x60 (the\n"
    "write phase in seconds), the blocks the flash service wrote and refused, and whether the\n"
    "flash now holds the image, then saves the board's flash.bin and cmos.bin (never keys/).\n\n"
    "Exit status 0 only when both calls returned 0, every block the region passes hand over\n"
    "(those for flash 0x0-0x60000 and 0x170000-0xCE0000) was written by the flash service, and\n"
    "the flash now equals the image in every one of them. Otherwise 1, with a line that says\n"
    "what is missing: a call's result, blocks refused by the flash service, no write phase\n"
    "(an update pass that the run rules end before it writes, e.g. --flags 0 with caller\n"
    "revision 0x0202 or 0x0101), or flash contents that differ from the image.\n"
    "FLAGS with bit 31 (count only) turn Update into a second validation pass that writes\n"
    "nothing; they are refused as a usage error (exit 2). --validate-only calls Validate alone,\n"
    "with the default flags (it verifies the signature); --flags with it is a usage error.\n\n"
    "Refused before the platform boots, with the board left as it was: an image the driver\n"
    "must not be given (too short, no magic, no capsule header, blocks past the end of the\n"
    "signed area, longer than 0x1320000 bytes, a directory or an endless file), and a board\n"
    "whose directory, flash.bin or cmos.bin is read-only. The update reads no private key.\n"
    "A progress bar goes to stderr when it is a terminal (--progress: always, --no-progress:\n"
    "never).\n\n"
    "The ME: the tool reads the update image's ME image itself (the ME file the firmware\n"
    "looks for, its partitions and versions) and prints it with the ME's running versions\n"
    "before and after. The ME is done when it now runs the image's versions, when it ran them\n"
    "already (nothing needed; it is sent nothing), or when the update image carries no ME\n"
    "file. Otherwise exit 1, with the BIOS regions still written and a line that says why:\n"
    "an ME image the firmware refuses before sending (a table without FTPR, NFTP or RBEP, a\n"
    "malformed table, a bare partition other than FTPR, a file that cannot be unpacked), the\n"
    "ME's refusal, an image it did not apply, or a fault. When Validate or Update failed\n"
    "first, the line says the ME was not sent anything and what failed. At the end of the run\n"
    "the tool installs the reset trigger, as the platform component would, and reports the\n"
    "reset the driver armed (type and data).\n"
    "--me-fault KIND makes the board's ME fail one step (connect-refused, timeout,\n"
    "data-reply-fails, capability-zero, ish-refuses, hidden, final-status-531,\n"
    "never-finishes): the run says what the ME did not do, and exits 1 unless the ME still\n"
    "ends at the image's versions (a fault at a step the run needed not reach). The ME state is\n"
    "kept in the board's me.json. A boot that faults inside the firmware is exit 4 with\n"
    "what faulted, and nothing is saved.\n";

// The progress bar follows PendingUnits against the total Validate left, and
// the phase of the progress records.
struct Progress {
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

  // A run of equal samples keeps its first and last only: an ME that polls
  // for minutes reports the same progress a million times, and the chart
  // needs only where the line changes.
  void Sample(uint8_t phase) {
    if (total <= 0 || clock == nullptr) return;
    const ProgressSample now{clock->NowNs(), app->PendingUnits(), phase};
    const size_t n = samples.size();
    if (n >= 2 && SameValue(samples[n - 1], now) && SameValue(samples[n - 2], now)) {
      samples.back().ns = now.ns;
      return;
    }
    samples.push_back(now);
  }
  static bool SameValue(const ProgressSample &a, const ProgressSample &b) {
    return a.pendingUnits == b.pendingUnits && a.phase == b.phase;
  }

  void Draw(const char *what) {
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
  void Line(const char *text) {
    if (!draw) return;
    std::fprintf(stderr, "%s\n", text);
  }
  void End() {
    if (draw && lastPercent >= 0) std::fprintf(stderr, "\n");
    lastPercent = -1;
  }
};

Progress *gProgress = nullptr;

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

struct CallResult {
  std::optional<uint32_t> code;  // nullopt: the boot ended during the call
  std::string statusText;
  int32_t pendingUnits = 0;
};

// What one run did, gathered once and printed as text or JSON.
struct Outcome {
  CallResult validate;
  std::optional<CallResult> update;
  bool validateOnly = false;
  bool writePhase = false;  // this run opened a write phase
  int cmosSeconds = 0;
  uint64_t blocksWritten = 0, blocksRefused = 0;
  std::vector<std::string> refusals;
  std::string smmRefusal;
  bool flashChanged = false;
  MeReport me;
  ResetReport reset;
  UpdateVerdict verdict;
};

std::string VersionsText(const MeVersions &versions) {
  std::string text;
  for (const auto &[name, version] : versions) text += (text.empty() ? "" : ", ") + name + " " + version;
  return text.empty() ? "none" : text;
}

Json VersionsJson(const MeVersions &versions) {
  Json out = Json::object();
  for (const auto &[name, version] : versions) out[name] = version;
  return out;
}

MeVersions VersionsOf(const platform::board::ManagementEngine *me) {
  MeVersions versions;
  if (me == nullptr) return versions;
  for (const auto &p : me->State().partitions) versions.push_back({p.name, platform::board::VersionText(p.version)});
  return versions;
}

// The update image's ME image as the tool read it.
std::string TargetText(const MeTarget &t) {
  if (!t.carried) return "none (" + t.absent + ")";
  std::string text = t.versions.empty() ? "unreadable" : VersionsText(t.versions);
  return t.problem.empty() ? text : text + " (" + t.problem + ")";
}

Json TargetJson(const MeTarget &t) {
  auto orNull = [](const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); };
  return Json{{"carried", t.carried},
              {"absent", orNull(t.absent)},
              {"versions", t.carried && !t.versions.empty() ? VersionsJson(t.versions) : Json(nullptr)},
              {"problem", orNull(t.problem)}};
}

void PrintMeAndReset(const Outcome &o) {
  if (!o.me.present) {
    std::cout << "ME: the board has no ME\n";
  } else {
    std::cout << "ME image:   " << TargetText(o.me.target) << "\n"
              << "ME before:  " << VersionsText(o.me.versionsBefore) << "\n"
              << "ME after:   " << VersionsText(o.me.versionsAfter) << "\n"
              << "ME update:  " << o.me.line << "\n";
  }
  if (o.reset.armed) {
    std::cout << "reset: " << o.reset.type << " reset armed, data " << o.reset.dataHex << "\n";
  } else {
    std::cout << "reset: none armed\n";
  }
}

void PrintCall(const char *name, const CallResult &call) {
  if (!call.code) {
    std::cout << name << "the platform reset or halted during the call\n";
    return;
  }
  std::cout << name << Hex(*call.code, 8) << " " << platform::ResultCodeName(*call.code) << "  \"" << call.statusText
            << "\"\n";
}

Json CallJson(const CallResult &call) {
  Json out;
  if (call.code) {
    out["code"] = *call.code;
    out["code_name"] = platform::ResultCodeName(*call.code);
  } else {
    out["code"] = nullptr;
    out["boot_ended"] = true;
  }
  out["status_text"] = call.statusText;
  out["pending_units"] = call.pendingUnits;
  return out;
}

std::string Units(int32_t units) {
  return std::to_string(units) + " (units of 4 KiB of work still to do)";
}

std::string ValidateOnlyResult(const Outcome &o) {
  return std::string("result: ") +
         (o.validate.code == UPDATE_OK ? "the image is valid for this board" : "Validate refused the image");
}

void PrintValidateOnly(const Outcome &o) {
  PrintCall("Validate:  ", o.validate);
  std::cout << "  pending units after Validate: " << Units(o.validate.pendingUnits) << "\n"
            << "Update:    not called (--validate-only); the board is unchanged\n"
            << ValidateOnlyResult(o) << "\n";
}

void PrintText(const Outcome &o) {
  if (o.validateOnly) return PrintValidateOnly(o);
  PrintCall("Validate:  ", o.validate);
  std::cout << "  pending units after Validate: " << Units(o.validate.pendingUnits) << "\n";
  if (o.update) {
    PrintCall("Update:    ", *o.update);
    std::cout << "  pending units after Update:   " << Units(o.update->pendingUnits) << "\n";
  } else {
    std::cout << "Update:    not called (Validate failed)\n";
  }
  if (!o.smmRefusal.empty()) std::cout << "SMM flash services: " << o.smmRefusal << "\n";
  if (o.writePhase) {
    std::cout << "write phase: " << o.cmosSeconds << " s (this run, from CMOS byte 0x60)\n";
  } else {
    std::cout << "write phase: no write phase in this run (CMOS byte 0x60 holds " << o.cmosSeconds
              << ", from an earlier run)\n";
  }
  std::cout << "blocks written: " << o.blocksWritten << ", refused: " << o.blocksRefused << "\n";
  for (const std::string &why : o.refusals) std::cout << "  refused: " << why << "\n";
  std::cout << "flash " << (o.flashChanged ? "changed" : "unchanged") << "\n";
  PrintMeAndReset(o);
  for (const std::string &line : o.verdict.ResultLines()) std::cout << line << "\n";
}

Json OutcomeJson(const Outcome &o) {
  Json out;
  out["validate"] = CallJson(o.validate);
  out["update"] = o.update ? CallJson(*o.update) : Json(nullptr);
  out["validate_only"] = o.validateOnly;
  if (o.validateOnly) {
    out["valid"] = o.validate.code == UPDATE_OK;
    out["board_changed"] = false;
    out["result_lines"] = Json::array({ValidateOnlyResult(o)});
    if (o.validate.code != UPDATE_OK) out.update(ErrorObject("update", "Validate refused the image", kExitFailed));
    return out;
  }
  out["write_phase"] = o.writePhase;
  // The byte is this run's only when it had a write phase.
  out["write_phase_seconds"] = o.writePhase ? Json(o.cmosSeconds) : Json(nullptr);
  out["cmos_flash_seconds"] = o.cmosSeconds;
  out["blocks_written"] = o.blocksWritten;
  out["blocks_refused"] = o.blocksRefused;
  out["refusals"] = o.refusals;
  out["smm_refusal"] = o.smmRefusal;
  out["flash_changed"] = o.flashChanged;
  out["done"] = o.verdict.Ok();
  out["blocks_expected"] = o.verdict.blocksExpected;
  out["blocks_expected_written"] = o.verdict.blocksWritten;
  out["blocks_differing"] = o.verdict.blocksDiffering;
  out["missing"] = o.verdict.missing;
  out["result_lines"] = o.verdict.ResultLines();
  if (o.me.present) {
    out["me"] = Json{{"ok", o.me.ok},
                     {"updated", o.me.updated},
                     {"sent", o.me.sent},
                     {"image", TargetJson(o.me.target)},
                     {"not_reached", o.me.notReached.empty() ? Json(nullptr) : Json(o.me.notReached)},
                     {"versions_before", VersionsJson(o.me.versionsBefore)},
                     {"versions_after", VersionsJson(o.me.versionsAfter)},
                     {"final_status", o.me.finalStatus ? Json(*o.me.finalStatus) : Json(nullptr)},
                     {"fault", o.me.fault.empty() ? Json(nullptr) : Json(o.me.fault)},
                     {"refusal", o.me.refusal.empty() ? Json(nullptr) : Json(o.me.refusal)},
                     {"line", o.me.line}};
  } else {
    out["me"] = nullptr;
  }
  out["reset"] = Json{{"armed", o.reset.armed},
                      {"type", o.reset.armed ? Json(o.reset.type) : Json(nullptr)},
                      {"data", o.reset.armed ? Json(o.reset.dataHex) : Json(nullptr)}};
  if (!o.verdict.Ok()) out.update(ErrorObject("update", o.verdict.Summary(), kExitFailed));
  return out;
}

std::string CodeText(const std::optional<uint32_t> &code) {
  if (!code) return "the platform reset or halted during the call";
  return "returned " + Hex(*code, 8) + " " + platform::ResultCodeName(*code);
}

// Why the run never came to the ME pass, the last region pass of an update
// pass that went on to its write phase; "" when it did.
std::string MeNotReached(const Outcome &o) {
  if (o.validate.code != UPDATE_OK) return "Validate failed (" + CodeText(o.validate.code) + "), so Update was not called";
  if (!o.update) return "Update was not called";
  if (o.update->code != UPDATE_OK) return "Update failed (" + CodeText(o.update->code) + ") before the ME pass";
  if (!o.writePhase) return "the update pass ended before its region passes (no write phase)";
  return "";
}

CallResult Finish(platform::UpdateApplication &app, std::optional<uint32_t> code) {
  return {code, app.StatusText(), app.PendingUnits()};
}

// The platform component's part at the end of a run: it installs the reset
// trigger; a driver that armed a reset resets the platform from its
// notification.
ResetReport TriggerReset(platform::Platform &platform) {
  ResetReport report;
  if (platform.Ended()) return report;
  static int trigger = 0;
  EFI_HANDLE handle = nullptr;
  platform.Call([&] {
    platform.BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gResetTriggerProtocolGuid),
                                                      EFI_NATIVE_INTERFACE, &trigger);
  });
  if (!platform.Ended() || platform.Result().kind != platform::BootResult::Kind::Reset) return report;
  report.armed = true;
  report.type = ResetTypeName(platform.Result().resetType);
  report.dataHex = platform::HexBytes(platform.Result().resetData.data(), platform.Result().resetData.size());
  return report;
}

struct UpdateOptions {
  std::string board, image, callerRevision, flags, meFault;
  bool progress = false, noProgress = false, validateOnly = false;
};

int RunUpdate(const UpdateOptions &options, const CommonOptions &common) {
  if (options.validateOnly && !options.flags.empty()) {
    throw CommandError(kExitUsage, "--flags cannot go with --validate-only: Validate alone runs with the default flags "
                                   "0x10, which verify the signature, so that a valid image is a verified one");
  }
  const uint32_t callerRevision =
      options.callerRevision.empty() ? kDefaultCallerRevision : ParseWord("--caller-revision", options.callerRevision);
  const uint32_t flags = options.flags.empty() ? kDefaultFlags : ParseWord("--flags", options.flags);
  if (flags & kCountOnlyFlag) {
    throw CommandError(kExitUsage, "--flags " + options.flags +
                                       " sets bit 31 (count only): Update would be a second validation pass that "
                                       "writes nothing; leave bit 31 clear");
  }

  std::unique_ptr<Board> board;
  std::vector<uint8_t> image;
  try {
    board = Board::Load(options.board);
    if (std::string problem = Board::SaveProblem(options.board); !problem.empty()) {
      throw CommandError(kExitBadInput, problem + "; nothing was handed to the firmware");
    }
    image = ui::ReadBinaryFile(options.image, ui::kLargeSignedArea);
  } catch (const std::runtime_error &e) {
    if (dynamic_cast<const CommandError *>(&e) != nullptr) throw;
    throw CommandError(kExitBadInput, e.what());
  }
  const ui::ImageCheck check = ui::CheckImage(image);
  if (!check.Ok()) {
    throw CommandError(kExitBadInput,
                       options.image + ": " + check.problem + "\nnothing was handed to the firmware; the board is unchanged");
  }

  platform::board::ManagementEngine *me = board->Me();
  if (!options.meFault.empty()) {
    if (me == nullptr) throw CommandError(kExitUsage, "--me-fault: the board in " + options.board + " has no ME");
    try {
      me->SetFault(platform::board::ParseMeFault(options.meFault));
    } catch (const std::invalid_argument &e) {
      throw CommandError(kExitUsage, std::string("--me-fault: ") + e.what());
    }
  }

  const std::vector<uint8_t> flashBefore = board->Flash().Contents();
  Outcome outcome;
  outcome.me.present = me != nullptr;
  outcome.me.versionsBefore = VersionsOf(me);
  outcome.me.fault = options.meFault == "none" ? "" : options.meFault;
  outcome.me.target = ReadMeTarget(image, check.signedArea);
  platform::Platform platform;
  board->Attach(platform);
  platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  platform::UpdateApplication app(platform);
  if (!driver.started || EFI_ERROR(driver.entryStatus) || !app.Locate()) {
    std::string why = driver.error.empty() ? "" : ": " + driver.error;
    if (driver.started && EFI_ERROR(driver.entryStatus)) why += ": its entry returned " + Hex(driver.entryStatus, 16);
    throw CommandError(kExitInternal, "Flashwright did not start or installed no FLASH_UPDATE_PROTOCOL" + why);
  }
  auto throwOnFault = [&](const char *call) {
    if (platform.Ended() && platform.Result().kind == platform::BootResult::Kind::Fault) {
      throw CommandError(kExitInternal, std::string("the boot faulted during ") + call + ": " + platform.Result().fault +
                                            "; nothing was saved, the board is as it was");
    }
  };
  app.SetCallerRevision(callerRevision);

  Progress progress;
  progress.app = &app;
  progress.me = me;
  progress.draw = options.progress || (!options.noProgress && isatty(STDERR_FILENO));
  progress.columns = TerminalColumns(STDERR_FILENO);
  progress.clock = &platform.Time();
  gProgress = &progress;

  outcome.validateOnly = options.validateOnly;
  progress.Line("validating ...");
  outcome.validate = Finish(app, app.Validate(image.data(), OnProgress, flags));
  gProgress = nullptr;
  throwOnFault("Validate");
  // The JSON document, with what became of each block.
  auto document = [&] {
    Json out = OutcomeJson(outcome);
    AddUpdateFacts(out, {image, flashBefore, board->Flash().Contents(), &board->Service().Written(),
                         &board->Service().RefusedBlocks(), progress.total, progress.samples});
    return out;
  };
  if (options.validateOnly) {
    // Nothing is saved: whatever Validate touched stays in this boot.
    const Json out = document();
    if (common.json) PrintJson(out);
    else PrintText(outcome);
    return WriteReport(common, "update", out, outcome.validate.code == UPDATE_OK ? kExitOk : kExitFailed);
  }
  gProgress = &progress;
  if (outcome.validate.code == UPDATE_OK) {
    progress.total = outcome.validate.pendingUnits;
    progress.Sample(progress.phase);
    progress.Draw("writing");
    outcome.update = Finish(app, app.Update(image.data(), OnProgress, flags));
    progress.Sample(progress.phase);
    progress.End();
  }
  gProgress = nullptr;
  throwOnFault("Update");
  outcome.reset = TriggerReset(platform);
  throwOnFault("the reset trigger");
  FillMeReport(outcome.me, me);

  outcome.writePhase = progress.writePhaseSeen || board->Smm().Stats().phaseBegins > 0;
  outcome.me.notReached = MeNotReached(outcome);
  JudgeMe(outcome.me);
  outcome.cmosSeconds = board->CmosRam().Byte(kCmosFlashSeconds);
  outcome.blocksWritten = board->Service().BlocksWritten();
  outcome.blocksRefused = board->Service().BlocksRefused();
  outcome.refusals = board->Service().Refusals();
  outcome.smmRefusal = board->Smm().LastRefusal();
  outcome.flashChanged = board->Flash().Contents() != flashBefore;

  UpdateWitness witness;
  witness.validateCode = outcome.validate.code;
  witness.updateCalled = outcome.update.has_value();
  if (outcome.update) witness.updateCode = outcome.update->code;
  witness.flags = flags;
  witness.image = image;
  witness.flash = board->Flash().Contents();
  witness.written = &board->Service().Written();
  witness.refusals = &board->Service().Refusals();
  witness.me = &outcome.me;
  outcome.verdict = JudgeUpdate(witness);

  try {
    board->Save(options.board);
  } catch (const std::exception &e) {
    throw CommandError(kExitBadInput, std::string("the board could not be saved: ") + e.what());
  }
  const Json out = document();
  if (common.json) PrintJson(out);
  else PrintText(outcome);
  return WriteReport(common, "update", out, outcome.verdict.Ok() ? kExitOk : kExitFailed);
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto options = std::make_shared<UpdateOptions>();
  AddValue(command, "--board", options->board, "the board directory")->required()->type_name("DIR");
  command.add_option("image", options->image, "the update image")->required()->type_name("UPDATE.bin");
  AddValue(command, "--caller-revision", options->callerRevision, "the caller revision to store (default 0x0202)")
      ->type_name("REV");
  AddValue(command, "--flags", options->flags, "the flags of both calls (default 0x10); bit 31 is refused, so is --validate-only")
      ->type_name("FLAGS");
  AddValue(command, "--me-fault", options->meFault, "make the board's ME fail one step (see below)")->type_name("KIND");
  command.add_flag("--validate-only", options->validateOnly,
                   "call Validate alone (default flags), print its result and the pending units, save nothing");
  command.add_flag("--json", common.json, "print the report as JSON");
  AddReportOption(command, common);
  auto *progress = command.add_flag("--progress", options->progress, "always draw the progress bar");
  command.add_flag("--no-progress", options->noProgress, "never draw the progress bar")->excludes(progress);
  return [options, &common] { return RunUpdate(*options, common); };
}

Registration update{{"update", "update a board's firmware from an update image (Validate, then Update)", kDescription,
                     Setup}};

}  // namespace
}  // namespace fwsim
