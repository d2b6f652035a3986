// Every pool allocation of a whole update fails in turn: Validate, then
// Update, of a large image with an ME image, on a board with its ME. For
// each N the Nth allocation from the start of Validate fails, and the run
// must not crash, must leave nothing allocated but the buffers the driver
// keeps for its lifetime (the pool names each allocation's owner), and must
// leave the flash either as it was or as the whole update writes it, the
// latter only when both calls said they succeeded. The ME is left whole
// too: at its old versions or at the image's, never told anything out of
// turn.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "platform/board/ManagementEngine.h"
#include "support/CaseName.h"
#include "support/MeImageBuilder.h"

namespace e2e {
namespace {

using fwtest::PrintTo;

using fwtest::MeFileForm;

const fwtest::MeVersion kNewer{16, 1, 30, 2000};
constexpr size_t kOfbdBufferSize = 540;
constexpr size_t kOfbdTransferBufferSize = 0x10000;

struct SweepRun {
  std::optional<uint32_t> validate, update;
  std::string fault;      // the boot faulted: what happened
  uint64_t requests = 0;  // pool requests from the start of Validate
  uint64_t injected = 0;
  std::vector<size_t> live;  // sizes of the driver's live allocations, sorted
  std::vector<std::string> poolFaults;
  std::vector<uint8_t> flash;
  uint64_t blocksWritten = 0;
  int32_t pendingUnits = 0;
  pb::MeState me;
  std::vector<std::string> meViolations;
};

// One boot; failAt: the allocation to fail, counted from the start of
// Validate (0: none).
SweepRun RunFailing(const std::vector<uint8_t> &image, uint64_t failAt) {
  SweepRun run;
  auto board = MakeBoard();
  platform::Platform platform;
  board->Attach(platform);
  const platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  platform::UpdateApplication app(platform);
  if (!driver.started || !app.Locate()) {
    ADD_FAILURE() << "Flashwright did not start";
    return run;
  }
  app.SetCallerRevision(0x0202);
  const uint64_t base = platform.Memory().Requests();
  if (failAt != 0) platform.Memory().FailAllocationNumber(base + failAt);
  run.validate = app.Validate(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  if (run.validate == UPDATE_OK) run.update = app.Update(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  if (platform.Ended() && platform.Result().kind == platform::BootResult::Kind::Fault)
    run.fault = platform.Result().fault;
  run.requests = platform.Memory().Requests() - base;
  run.injected = platform.Memory().InjectedFailures();
  for (const platform::Allocation &a : platform.Memory().LiveOwnedBy(driver.name)) run.live.push_back(a.size);
  std::sort(run.live.begin(), run.live.end());
  run.poolFaults = platform.Memory().Faults();
  run.flash = board->Flash().Contents();
  run.blocksWritten = board->Service().BlocksWritten();
  run.pendingUnits = app.PendingUnits();
  run.me = board->Me()->State();
  run.meViolations = board->Me()->Violations();
  return run;
}

bool AllAt(const pb::MeState &me, const fwtest::MeVersion &version) {
  return std::all_of(me.partitions.begin(), me.partitions.end(), [&](const auto &p) { return p.version == version; });
}

struct FormCase {
  const char *name;
  MeFileForm form;
};

class UpdateAllocationSweepTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(UpdateAllocationSweepTest, EveryFailedAllocationLeavesAWholeBoardAndNoLeak) {
  const std::vector<uint8_t> image = fwtest::LargeImageWithMeArea(
      fwtest::BuildVolume({fwtest::BuildMeFile(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer)), GetParam().form)}));
  const std::vector<uint8_t> oldFlash = MakeBoard()->Flash().Contents();
  const pb::MeState oldMe = MakeBoard()->Me()->State();

  const SweepRun clean = RunFailing(image, 0);
  ASSERT_EQ(clean.validate, UPDATE_OK);
  ASSERT_EQ(clean.update, UPDATE_OK);
  ASSERT_NE(clean.flash, oldFlash);
  ASSERT_TRUE(AllAt(clean.me, kNewer)) << "the clean run updates the ME";
  ASSERT_GT(clean.requests, 0u);
  // What the driver keeps for its lifetime: the two OFBD buffers.
  ASSERT_EQ(clean.live, (std::vector<size_t>{kOfbdBufferSize, kOfbdTransferBufferSize}));

  for (uint64_t n = 1; n <= clean.requests; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.requests) + " fails");
    const SweepRun run = RunFailing(image, n);
    ASSERT_EQ(run.fault, "") << "the boot faulted";
    EXPECT_EQ(run.injected, 1u);
    EXPECT_TRUE(run.poolFaults.empty()) << run.poolFaults.front();
    // Only buffers the clean run keeps too may stay.
    EXPECT_TRUE(std::includes(clean.live.begin(), clean.live.end(), run.live.begin(), run.live.end()))
        << run.live.size() << " live driver allocations, the clean run keeps " << clean.live.size();

    const bool reportedDone = run.validate == UPDATE_OK && run.update == UPDATE_OK;
    const bool old = run.flash == oldFlash;
    const bool whole = run.flash == clean.flash;
    EXPECT_TRUE(old || whole) << "the flash holds part of the update";
    EXPECT_EQ(whole, reportedDone) << "Validate " << run.validate.value_or(0) << ", Update " << run.update.value_or(0)
                                   << ", flash " << (old ? "old" : "new");
    EXPECT_TRUE(run.blocksWritten == 0 || run.blocksWritten == clean.blocksWritten) << run.blocksWritten;
    EXPECT_GE(run.pendingUnits, 0);

    EXPECT_TRUE(run.me == oldMe || AllAt(run.me, kNewer)) << run.me.ToJson();
    EXPECT_TRUE(run.meViolations.empty()) << run.meViolations.front();
  }

  // Past the last allocation nothing fails, and the run is the clean one.
  const SweepRun after = RunFailing(image, clean.requests + 1);
  EXPECT_EQ(after.injected, 0u);
  EXPECT_EQ(after.flash, clean.flash);
}

INSTANTIATE_TEST_SUITE_P(Forms, UpdateAllocationSweepTest,
                         ::testing::Values(FormCase{"RawFile", MeFileForm::RawFile},
                                           FormCase{"Compressed", MeFileForm::Compressed},
                                           FormCase{"Guided", MeFileForm::Guided}),
                         fwtest::CaseName());

}  // namespace
}  // namespace e2e
