// fwsim update: act as the update application on a board. Boot the platform
// with the board attached, load Flashwright, hand it the image through
// FLASH_UPDATE_PROTOCOL (Validate, then Update if that succeeded), report
// what each call returned and what the board saw, and keep the board's new
// state.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "Command.h"
#include "Json.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/updateimage/Files.h"
#include "platform/updateimage/ImageCheck.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::board::Board;

constexpr uint32_t kDefaultCallerRevision = 0x0202;
constexpr uint32_t kDefaultFlags = UPDATE_FLAG_VERIFY_IN_VALIDATE;
constexpr uint8_t kCmosFlashSeconds = 0x60;
constexpr size_t kPhaseOffset = 20;  // of the progress record

const char kUsage[] =
    "Usage: fwsim update --board DIR UPDATE.bin [--caller-revision REV] [--flags FLAGS] [--json]\n"
    "                    [--progress | --no-progress]\n\n"
    "Runs the update application on the board in DIR: boots the modelled platform with the\n"
    "board attached, loads Flashwright, stores the caller revision (default 0x0202), calls\n"
    "Validate with the image and FLAGS (default 0x10: verify while validating) and, only if it\n"
    "returned 0, Update. Prints each call's result code and status text, CMOS byte 0x60 (the\n"
    "write phase in seconds) and the blocks the flash service wrote and refused, then saves the\n"
    "board's flash and CMOS. An image the driver must not be given (too short, no magic, no\n"
    "capsule header, blocks past the end of the signed area) is refused before the platform\n"
    "boots and leaves the board as it was.\n"
    "A progress bar goes to stderr when it is a terminal (--progress: always, --no-progress:\n"
    "never). Exit status 0 only when both calls returned 0.\n";

bool ParseWord(const std::string &text, uint32_t &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The progress bar follows PendingUnits against the total Validate left, and
// the phase of the progress records.
struct Progress {
  platform::UpdateApplication *app = nullptr;
  bool draw = false;
  int32_t total = 0;
  int lastPercent = -1;
  uint8_t phase = 0;

  void Draw(const char *what) {
    if (!draw) return;
    int32_t pending = app->PendingUnits();
    int percent = total <= 0 ? 0 : static_cast<int>((int64_t{total} - pending) * 100 / total);
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    if (percent == lastPercent) return;
    lastPercent = percent;
    constexpr int kWidth = 40;
    std::string bar(static_cast<size_t>(percent * kWidth / 100), '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r%-10s [%s] %3d%%", what, bar.c_str(), percent);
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
  gProgress->phase = static_cast<const uint8_t *>(record)[kPhaseOffset];
  gProgress->Draw(gProgress->phase == 0x24 ? "finished" : "writing");
}

struct CallResult {
  std::optional<uint32_t> code;  // nullopt: the boot ended during the call
  std::string statusText;
  int32_t pendingUnits = 0;
};

struct Outcome {
  CallResult validate;
  std::optional<CallResult> update;
  int cmosSeconds = 0;
  uint64_t blocksWritten = 0, blocksRefused = 0;
  std::vector<std::string> refusals;
  std::string smmRefusal;
  bool flashChanged = false;
};

void PrintCall(const char *name, const CallResult &call) {
  if (!call.code) {
    std::cout << name << "the platform reset or halted during the call\n";
    return;
  }
  std::cout << name << Hex32(*call.code) << " " << platform::ResultCodeName(*call.code) << "  \"" << call.statusText
            << "\"\n";
}

void JsonCall(JsonWriter &out, const CallResult &call) {
  out.BeginObject();
  if (call.code) {
    out.Field("code", static_cast<int64_t>(*call.code));
    out.Field("code_hex", Hex32(*call.code));
    out.Field("code_name", platform::ResultCodeName(*call.code));
  } else {
    out.Key("code").Null();
    out.Field("boot_ended", true);
  }
  out.Field("status_text", call.statusText);
  out.Field("pending_units", static_cast<int64_t>(call.pendingUnits));
  out.EndObject();
}

void Print(const Outcome &o, bool json) {
  if (json) {
    JsonWriter out;
    out.BeginObject();
    out.Key("validate");
    JsonCall(out, o.validate);
    out.Key("update");
    if (o.update) {
      JsonCall(out, *o.update);
    } else {
      out.Null();
    }
    out.Field("cmos_flash_seconds", static_cast<int64_t>(o.cmosSeconds));
    out.Field("blocks_written", static_cast<int64_t>(o.blocksWritten));
    out.Field("blocks_refused", static_cast<int64_t>(o.blocksRefused));
    out.Key("refusals").BeginArray();
    for (const std::string &why : o.refusals) out.String(why);
    out.EndArray();
    out.Field("smm_refusal", o.smmRefusal);
    out.Field("flash_changed", o.flashChanged);
    out.EndObject();
    std::cout << out.Text() << "\n";
    return;
  }
  PrintCall("Validate:  ", o.validate);
  std::cout << "  pending units after Validate: " << o.validate.pendingUnits << "\n";
  if (o.update) {
    PrintCall("Update:    ", *o.update);
  } else {
    std::cout << "Update:    not called (Validate failed)\n";
  }
  if (!o.smmRefusal.empty()) std::cout << "SMM flash services: " << o.smmRefusal << "\n";
  std::cout << "CMOS byte 0x60: " << o.cmosSeconds << " (seconds of the write phase)\n"
            << "blocks written: " << o.blocksWritten << ", refused: " << o.blocksRefused << "\n";
  for (const std::string &why : o.refusals) std::cout << "  refused: " << why << "\n";
  std::cout << "flash " << (o.flashChanged ? "changed" : "unchanged") << "\n";
}

CallResult Finish(platform::UpdateApplication &app, std::optional<uint32_t> code) {
  return {code, app.StatusText(), app.PendingUnits()};
}

int RunUpdate(const std::vector<std::string> &args) {
  const std::vector<std::string> valued = {"--board", "--caller-revision", "--flags"};
  std::vector<std::string> known = valued;
  known.insert(known.end(), {"--json", "--progress", "--no-progress"});
  if (std::string bad = UnknownOption(args, known); !bad.empty()) {
    std::cerr << "fwsim update: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  std::vector<std::string> positionals = Positionals(args, valued);
  const std::string boardDir = OptionValue(args, "--board");
  if (boardDir.empty() || positionals.size() != 1) {
    std::cerr << "fwsim update: expects --board DIR and one update image (see fwsim update --help)\n";
    return kExitUsage;
  }
  const std::string imageFile = positionals[0];
  uint32_t callerRevision = kDefaultCallerRevision, flags = kDefaultFlags;
  if (std::string text = OptionValue(args, "--caller-revision"); !text.empty() && !ParseWord(text, callerRevision)) {
    std::cerr << "fwsim update: --caller-revision " << text << " is not a 32-bit number\n";
    return kExitUsage;
  }
  if (std::string text = OptionValue(args, "--flags"); !text.empty() && !ParseWord(text, flags)) {
    std::cerr << "fwsim update: --flags " << text << " is not a 32-bit number\n";
    return kExitUsage;
  }
  const bool json = HasFlag(args, "--json");

  std::unique_ptr<Board> board;
  std::vector<uint8_t> image;
  try {
    board = Board::Load(boardDir);
    image = ui::ReadBinaryFile(imageFile);
  } catch (const std::exception &e) {
    std::cerr << "fwsim update: " << e.what() << "\n";
    return kExitBadInput;
  }
  if (ui::ImageCheck check = ui::CheckImage(image); !check.Ok()) {
    std::cerr << "fwsim update: " << imageFile << ": " << check.problem
              << "\nnothing was handed to the firmware; the board is unchanged\n";
    if (json) {
      JsonWriter out;
      out.BeginObject().Field("error", imageFile + ": " + check.problem).EndObject();
      std::cout << out.Text() << "\n";
    }
    return kExitBadInput;
  }

  const std::vector<uint8_t> flashBefore = board->Flash().Contents();
  platform::Platform platform;
  board->Attach(platform);
  platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  platform::UpdateApplication app(platform);
  if (!driver.started || EFI_ERROR(driver.entryStatus) || !app.Locate()) {
    std::cerr << "fwsim update: Flashwright did not start or installed no FLASH_UPDATE_PROTOCOL\n";
    return kExitInternal;
  }
  app.SetCallerRevision(callerRevision);

  Progress progress;
  progress.app = &app;
  progress.draw = HasFlag(args, "--progress") || (!HasFlag(args, "--no-progress") && isatty(STDERR_FILENO));
  gProgress = &progress;

  Outcome outcome;
  progress.Line("validating ...");
  outcome.validate = Finish(app, app.Validate(image.data(), OnProgress, flags));
  if (outcome.validate.code == UPDATE_OK) {
    progress.total = outcome.validate.pendingUnits;
    progress.Draw("writing");
    outcome.update = Finish(app, app.Update(image.data(), OnProgress, flags));
    progress.End();
  }
  gProgress = nullptr;

  outcome.cmosSeconds = board->CmosRam().Byte(kCmosFlashSeconds);
  outcome.blocksWritten = board->Service().BlocksWritten();
  outcome.blocksRefused = board->Service().BlocksRefused();
  outcome.refusals = board->Service().Refusals();
  outcome.smmRefusal = board->Smm().LastRefusal();
  outcome.flashChanged = board->Flash().Contents() != flashBefore;
  try {
    board->Save(boardDir);
  } catch (const std::exception &e) {
    std::cerr << "fwsim update: the board could not be saved: " << e.what() << "\n";
    return kExitBadInput;
  }
  Print(outcome, json);

  const bool ok = outcome.validate.code == UPDATE_OK && outcome.update && outcome.update->code == UPDATE_OK;
  return ok ? kExitOk : kExitFailed;
}

Registration update{{"update", "update a board's firmware from an update image (Validate, then Update)", kUsage,
                     RunUpdate}};

}  // namespace
}  // namespace fwsim
