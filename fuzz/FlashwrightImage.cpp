// Flashwright handed a hostile update image through FLASH_UPDATE_PROTOCOL,
// one fresh boot of the default board per input.
//
// The input is a mode byte and image bytes (support/UpdateImageInput.h).
// The image has a capsule header but no valid signature, so the runs are
// those that get past secure load without verification. By default: Update
// with UPDATE_FLAG_VERIFY_IN_VALIDATE, which does not verify in the update
// pass (BIOS tag, the region passes walking the package, blocks to the
// flash service). Mode bits 3-5 of this harness choose another run:
//   1  Validate first, with a caller revision that asks for no verification
//      (upload of the signed area, BIOS tag, count), then Update if it passed
//   2  Validate first asking for verification, as the update application
//      does; the SMM side refuses it
// Update alone is the fast run (an upload copies 13 MiB), so it is the one
// most mode bytes choose.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "board/ProgressRecord.h"
#include "support/BoardKey.h"
#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "support/Check.h"
#include "support/ResidentDriver.h"
#include "support/UpdateImageInput.h"

namespace {

namespace pb = platform::board;

constexpr uint32_t kCallerRevision = 0x0202;  // bits 8-15 not 0x01: no verification in Validate
enum class RunKind { UpdateOnly, ValidateThenUpdate, ValidateVerified };
RunKind KindOf(uint8_t mode) {
  switch ((mode >> 3) & 7) {
    case 1: return RunKind::ValidateThenUpdate;
    case 2: return RunKind::ValidateVerified;
    default: return RunKind::UpdateOnly;
  }
}

struct Rig {
  fuzz::ResidentDriver driver{"Flashwright"};
  std::unique_ptr<pb::Board> board;
  std::vector<uint8_t> flash;  // the board's flash as created, put back after a run that wrote to it
  std::array<uint8_t, pb::Cmos::kSize> cmos{};
  fuzz::UpdateImageBuffers images;

  Rig() {
    pb::BoardSettings settings;
    settings.key = fuzz::BoardKey();
    board = pb::Board::Create(settings);
    flash = board->Flash().Contents();
    cmos = board->CmosRam().Bytes();
  }
};

// Never destroyed: the driver image stays mapped until the process ends.
Rig &TheRig() {
  static Rig *rig = new Rig;
  return *rig;
}

bool IsResultCode(uint32_t code) { return code == UPDATE_OK || (code & 0x80000000u) != 0; }

// A call that ended the boot (the ME asks for a reset) returns nothing.
void CheckCall(const platform::UpdateApplication &app, std::optional<uint32_t> code, const char *call) {
  if (!code) return;
  FUZZ_CHECK(IsResultCode(*code), std::string(call) + " returned " + std::to_string(*code));
  FUZZ_CHECK(!app.StatusText().empty(), std::string(call) + " left no status text");
}

VOID EFIAPI OnProgress(CONST VOID *Record) {
  PROGRESS_RECORD copy;
  std::memcpy(&copy, Record, sizeof copy);
  const uint8_t phase = copy.Phase;
  FUZZ_CHECK(phase == PROGRESS_PHASE_IDLE || phase == PROGRESS_PHASE_WRITING || phase == PROGRESS_PHASE_DONE,
             "progress phase " + std::to_string(phase));
}

// After a call only the two OFBD buffers stay: per-call buffers go back on
// every path. Every free was of a live pool buffer.
constexpr size_t kOfbdBuffers = 2;
void CheckPool(platform::Platform &p, size_t liveAtStart) {
  FUZZ_CHECK(p.Memory().Faults().empty(), p.Memory().Faults().front());
  FUZZ_CHECK(p.Memory().Live().size() <= liveAtStart + kOfbdBuffers, p.Memory().LeakReport());
}

void Run(pb::Board &board, const fuzz::UpdateImage &image, fuzz::ResidentDriver &driver) {
  platform::Platform p;
  board.Attach(p);
  const platform::LoadedDriver loaded = driver.Start(p);
  FUZZ_CHECK(loaded.started && loaded.entryStatus == EFI_SUCCESS, "Flashwright did not start: " + loaded.error);
  platform::UpdateApplication app(p);
  FUZZ_CHECK(app.Locate(), "FLASH_UPDATE_PROTOCOL is not installed");

  app.SetCallerRevision(kCallerRevision);
  const size_t liveAtStart = p.Memory().Live().size();
  const RunKind kind = KindOf(image.mode);
  if (kind != RunKind::UpdateOnly) {
    const uint32_t flags = kind == RunKind::ValidateVerified ? UPDATE_FLAG_VERIFY_IN_VALIDATE : 0;
    const std::optional<uint32_t> validated = app.Validate(image.data, OnProgress, flags);
    CheckCall(app, validated, "Validate");
    if (!validated) return;
    fuzz::Trace("mode 0x%02X: Validate 0x%08X \"%s\", PendingUnits %d, pool blocks %zu -> %zu\n", image.mode,
                *validated, app.StatusText().c_str(), app.PendingUnits(), liveAtStart, p.Memory().Live().size());
    CheckPool(p, liveAtStart);
    if (*validated != UPDATE_OK) return;
  }
  const size_t liveBeforeUpdate = p.Memory().Live().size();
  const std::optional<uint32_t> updated = app.Update(image.data, OnProgress, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  CheckCall(app, updated, "Update");
  if (!updated) return;
  fuzz::Trace(
      "mode 0x%02X: Update 0x%08X \"%s\", blocks written %llu, refused %llu, pool blocks %zu -> %zu\n", image.mode,
      *updated, app.StatusText().c_str(), static_cast<unsigned long long>(board.Service().BlocksWritten()),
      static_cast<unsigned long long>(board.Service().BlocksRefused()), liveBeforeUpdate, p.Memory().Live().size());
  CheckPool(p, liveAtStart);
  FUZZ_CHECK(p.Memory().Live().size() == liveBeforeUpdate || kind == RunKind::UpdateOnly,
             "Update kept pool that Validate did not: " + p.Memory().LeakReport());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &rig = TheRig();
  const fuzz::UpdateImage image = rig.images.Place(data, size);
  const pb::SpiFlash::Counters before = rig.board->Flash().Stats();
  Run(*rig.board, image, rig.driver);
  const pb::SpiFlash::Counters after = rig.board->Flash().Stats();
  if (after.sectorErases != before.sectorErases || after.blockErases != before.blockErases ||
      after.pagePrograms != before.pagePrograms) {
    rig.board->Flash().RawContents() = rig.flash;
  }
  rig.board->CmosRam().MutableBytes() = rig.cmos;
  // What the boot left in SMRAM and the flash service's log goes now, as the
  // next boot would drop it: memory a run keeps makes libFuzzer run the
  // input again looking for a leak.
  rig.board->Smm().Reset();
  rig.board->Service().Reset();
  return 0;
}
