// fwsim update: act as the update application on a board. Boot the platform
// with the board attached, load Flashwright, hand it the image through
// FLASH_UPDATE_PROTOCOL (Validate, then Update if that succeeded), check that
// the flash now holds what the passes were to write, report what each call
// returned and what the board saw, and keep the board's new state.
#include <unistd.h>

#include <optional>

#include "Command.h"
#include "MeReport.h"
#include "Options.h"
#include "Output.h"
#include "ProgressBar.h"
#include "ReportOption.h"
#include "ReportUpdateFacts.h"
#include "UpdateOutcome.h"
#include "UpdateProgress.h"
#include "UpdateVerdict.h"
extern "C" {
#include "board/ResetTrigger.h"
}
#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/core/Text.h"
#include "platform/core/Files.h"
#include "platform/updateimage/ImageCheck.h"
#include "platform/updateimage/Layout.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::Hex;
using platform::board::Board;
using platform::board::ManagementEngine;

constexpr uint32_t kDefaultCallerRevision = 0x0202;
constexpr uint32_t kDefaultFlags = UPDATE_FLAG_VERIFY_IN_VALIDATE;
// Has to agree with the constant of the same name in UpdateVerdict.cpp: RunUpdate refuses the bit
// before the boot, and JudgeUpdate tests it again in the flags it is handed.
constexpr uint32_t kCountOnlyFlag = 0x80000000u;
// Index of a CMOS byte that is saved with the board, so its value can stem from an earlier run;
// outcome.writePhase decides whether it is reported as this run's.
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

MeVersions VersionsOf(const ManagementEngine *me) {
  MeVersions versions;
  if (me == nullptr) return versions;
  for (const auto &p : me->State().partitions) versions.push_back({p.name, platform::board::VersionText(p.version)});
  return versions;
}

// The caller makes the firmware call in the argument list, so it has finished before the body
// reads the status text and pending units; both therefore describe the state that call left
// behind.
CallResult Finish(platform::UpdateApplication &app, std::optional<uint32_t> code) {
  return {code, app.StatusText(), app.PendingUnits()};
}

// The platform component's part at the end of a run: it installs the reset
// trigger; a driver that armed a reset resets the platform from its
// notification.
ResetReport TriggerReset(platform::Platform &platform) {
  ResetReport report;
  // A boot that has already ended has nothing left to notify, so the report stays unarmed.
  if (platform.Ended()) return report;
  // Just its address is used, as the interface pointer; static storage keeps it valid after this
  // function returns, since the protocol is not uninstalled here.
  static int trigger = 0;
  // A null handle makes InstallProtocolInterface create a new one for the protocol.
  EFI_HANDLE handle = nullptr;
  platform.Call([&] {
    platform.BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gResetTriggerProtocolGuid),
                                                      EFI_NATIVE_INTERFACE, &trigger);
  });
  // An armed reset shows itself by ending the boot during the install. A platform still running
  // means none was armed; an ending of another kind also gives an unarmed report, and the caller's
  // throwOnFault then deals with a fault.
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

// The caller revision and the flags of both calls.
struct CallSettings {
  uint32_t callerRevision = 0;
  uint32_t flags = 0;
};

CallSettings ReadCallSettings(const UpdateOptions &options) {
  if (options.validateOnly && !options.flags.empty()) {
    throw CommandError(kExitUsage,
                       "--flags cannot go with --validate-only: Validate alone runs with the default flags "
                       "0x10, which verify the signature, so that a valid image is a verified one");
  }
  CallSettings settings;
  settings.callerRevision =
      options.callerRevision.empty() ? kDefaultCallerRevision : ParseWord("--caller-revision", options.callerRevision);
  settings.flags = options.flags.empty() ? kDefaultFlags : ParseWord("--flags", options.flags);
  if (settings.flags & kCountOnlyFlag) {
    throw CommandError(kExitUsage, "--flags " + options.flags +
                                       " sets bit 31 (count only): Update would be a second validation pass that "
                                       "writes nothing; leave bit 31 clear");
  }
  return settings;
}

// The board and an image the driver may be given; refused before the
// platform boots, with the board left as it was.
struct UpdateInput {
  std::unique_ptr<Board> board;
  std::vector<uint8_t> image;
  ui::ImageCheck check;
};

UpdateInput ReadInput(const UpdateOptions &options) {
  UpdateInput input;
  try {
    input.board = Board::Load(options.board);
    if (std::string problem = Board::SaveProblem(options.board); !problem.empty()) {
      throw CommandError(kExitBadInput, problem + "; nothing was handed to the firmware");
    }
    input.image = platform::ReadBinaryFile(options.image, ui::kLargeSignedArea);
  } catch (const std::runtime_error &e) {
    if (dynamic_cast<const CommandError *>(&e) != nullptr) throw;
    throw CommandError(kExitBadInput, e.what());
  }
  input.check = ui::CheckImage(input.image);
  if (!input.check.Ok()) {
    throw CommandError(kExitBadInput, options.image + ": " + input.check.problem +
                                          "\nnothing was handed to the firmware; the board is unchanged");
  }
  return input;
}

// --me-fault: the step the board's ME is to fail.
void SetMeFault(ManagementEngine *me, const UpdateOptions &options) {
  if (options.meFault.empty()) return;
  if (me == nullptr) throw CommandError(kExitUsage, "--me-fault: the board in " + options.board + " has no ME");
  try {
    me->SetFault(platform::board::ParseMeFault(options.meFault));
  } catch (const std::invalid_argument &e) {
    throw CommandError(kExitUsage, std::string("--me-fault: ") + e.what());
  }
}

// What the ME runs and what the image asks of it, before the run.
void RecordMeBefore(MeReport &report, const ManagementEngine *me, const UpdateOptions &options,
                    const UpdateInput &input) {
  report.present = me != nullptr;
  report.versionsBefore = VersionsOf(me);
  report.fault = options.meFault == "none" ? "" : options.meFault;
  report.target = ReadMeTarget(input.image, input.check.signedArea);
}

// Loads Flashwright and finds the protocol it installs.
void StartFlashwright(platform::Platform &platform, platform::UpdateApplication &app) {
  platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  if (!driver.started || EFI_ERROR(driver.entryStatus) || !app.Locate()) {
    std::string why = driver.error.empty() ? "" : ": " + driver.error;
    if (driver.started && EFI_ERROR(driver.entryStatus)) why += ": its entry returned " + Hex(driver.entryStatus, 16);
    throw CommandError(kExitInternal, "Flashwright did not start or installed no FLASH_UPDATE_PROTOCOL" + why);
  }
}

void ThrowOnFault(platform::Platform &platform, const char *call) {
  if (platform.Ended() && platform.Result().kind == platform::BootResult::Kind::Fault) {
    throw CommandError(kExitInternal, std::string("the boot faulted during ") + call + ": " + platform.Result().fault +
                                          "; nothing was saved, the board is as it was");
  }
}

void SetUpProgress(UpdateProgress &progress, const UpdateOptions &options, platform::UpdateApplication &app,
                   const ManagementEngine *me, platform::Platform &platform) {
  progress.app = &app;
  progress.me = me;
  progress.draw = options.progress || (!options.noProgress && isatty(STDERR_FILENO));
  progress.columns = TerminalColumns(STDERR_FILENO);
  progress.clock = &platform.Time();
}

void RunValidate(platform::UpdateApplication &app, UpdateProgress &progress, const std::vector<uint8_t> &image,
                 uint32_t flags, UpdateOutcome &outcome) {
  FollowProgress(&progress);
  progress.Line("validating ...");
  outcome.validate = Finish(app, app.Validate(image.data(), OnProgress, flags));
  FollowProgress(nullptr);
}

// Update, only after a Validate that returned 0.
void RunUpdatePass(platform::UpdateApplication &app, UpdateProgress &progress, const std::vector<uint8_t> &image,
                   uint32_t flags, UpdateOutcome &outcome) {
  FollowProgress(&progress);
  if (outcome.validate.code == UPDATE_OK) {
    progress.total = outcome.validate.pendingUnits;
    progress.Sample(progress.phase);
    progress.Draw("writing");
    outcome.update = Finish(app, app.Update(image.data(), OnProgress, flags));
    progress.Sample(progress.phase);
    progress.End();
  }
  FollowProgress(nullptr);
}

// What the board saw of the run.
void RecordBoard(UpdateOutcome &outcome, Board &board, const UpdateProgress &progress,
                 const std::vector<uint8_t> &flashBefore) {
  outcome.writePhase = progress.writePhaseSeen || board.Smm().Stats().phaseBegins > 0;
  outcome.me.notReached = MeNotReached(outcome);
  JudgeMe(outcome.me);
  outcome.cmosSeconds = board.CmosRam().Byte(kCmosFlashSeconds);
  outcome.blocksWritten = board.Service().BlocksWritten();
  outcome.blocksRefused = board.Service().BlocksRefused();
  outcome.refusals = board.Service().Refusals();
  outcome.smmRefusal = board.Smm().LastRefusal();
  outcome.flashChanged = board.Flash().Contents() != flashBefore;
}

UpdateVerdict JudgeRun(const UpdateOutcome &outcome, uint32_t flags, const std::vector<uint8_t> &image, Board &board) {
  UpdateWitness witness;
  witness.validateCode = outcome.validate.code;
  witness.updateCalled = outcome.update.has_value();
  if (outcome.update) witness.updateCode = outcome.update->code;
  witness.flags = flags;
  witness.image = image;
  witness.flash = board.Flash().Contents();
  witness.written = &board.Service().Written();
  witness.refusals = &board.Service().Refusals();
  witness.me = &outcome.me;
  return JudgeUpdate(witness);
}

void SaveBoard(Board &board, const std::string &dir) {
  try {
    board.Save(dir);
  } catch (const std::exception &e) {
    throw CommandError(kExitBadInput, std::string("the board could not be saved: ") + e.what());
  }
}

// The JSON document, with what became of each block.
Json UpdateDocument(const UpdateOutcome &outcome, const std::vector<uint8_t> &image,
                    const std::vector<uint8_t> &flashBefore, Board &board, const UpdateProgress &progress) {
  Json out = UpdateOutcomeJson(outcome);
  AddUpdateFacts(out, {image, flashBefore, board.Flash().Contents(), &board.Service().Written(),
                       &board.Service().RefusedBlocks(), progress.total, progress.samples});
  return out;
}

int PrintAndReport(const CommonOptions &common, const UpdateOutcome &outcome, const Json &out, int exit) {
  if (common.json)
    PrintJson(out);
  else
    PrintUpdateOutcome(outcome);
  return WriteReport(common, "update", out, exit);
}

int RunUpdate(const UpdateOptions &options, const CommonOptions &common) {
  const CallSettings settings = ReadCallSettings(options);
  UpdateInput input = ReadInput(options);
  Board &board = *input.board;
  ManagementEngine *me = board.Me();
  SetMeFault(me, options);

  const std::vector<uint8_t> flashBefore = board.Flash().Contents();
  UpdateOutcome outcome;
  RecordMeBefore(outcome.me, me, options, input);
  platform::Platform platform;
  board.Attach(platform);
  platform::UpdateApplication app(platform);
  StartFlashwright(platform, app);
  app.SetCallerRevision(settings.callerRevision);

  UpdateProgress progress;
  SetUpProgress(progress, options, app, me, platform);
  outcome.validateOnly = options.validateOnly;
  RunValidate(app, progress, input.image, settings.flags, outcome);
  ThrowOnFault(platform, "Validate");
  if (options.validateOnly) {
    // Nothing is saved: whatever Validate touched stays in this boot.
    const Json out = UpdateDocument(outcome, input.image, flashBefore, board, progress);
    return PrintAndReport(common, outcome, out, outcome.validate.code == UPDATE_OK ? kExitOk : kExitFailed);
  }
  RunUpdatePass(app, progress, input.image, settings.flags, outcome);
  ThrowOnFault(platform, "Update");
  outcome.reset = TriggerReset(platform);
  ThrowOnFault(platform, "the reset trigger");
  FillMeReport(outcome.me, me);

  RecordBoard(outcome, board, progress, flashBefore);
  outcome.verdict = JudgeRun(outcome, settings.flags, input.image, board);
  SaveBoard(board, options.board);
  const Json out = UpdateDocument(outcome, input.image, flashBefore, board, progress);
  return PrintAndReport(common, outcome, out, outcome.verdict.Ok() ? kExitOk : kExitFailed);
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto options = std::make_shared<UpdateOptions>();
  AddValue(command, "--board", options->board, "the board directory")->required()->type_name("DIR");
  command.add_option("image", options->image, "the update image")->required()->type_name("UPDATE.bin");
  AddValue(command, "--caller-revision", options->callerRevision, "the caller revision to store (default 0x0202)")
      ->type_name("REV");
  AddValue(command, "--flags", options->flags,
           "the flags of both calls (default 0x10); bit 31 is refused, so is --validate-only")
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

Registration update{
    {"update", "update a board's firmware from an update image (Validate, then Update)", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
