// fwsim's build switch: --driver and FWSIM_DRIVER_FORMAT choose which build
// of the drivers runs. A driver directory that holds only the .efi images
// tells the builds apart: only the .efi run finds its drivers there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EfiFixture.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"
#include "support/TempDir.h"

namespace efitest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;

// Runs fwsim's info command with different mixes of the --driver option and the environment
// variable, and reads from its exit code and JSON report which build it picked. The fixture fills
// a directory with .efi copies alone and points fwsim at it, so a host run shows itself by drivers
// that do not start. The variables belong to the whole process: they must be set before RunFwsim
// and are cleared after each case.
struct SwitchCase {
  std::string name;
  const char *environment;  // FWSIM_DRIVER_FORMAT; nullptr: unset
  std::vector<std::string> options;
  int exitCode;
  bool driversStarted;
};

class FwsimDriverSwitchTest : public ::testing::TestWithParam<SwitchCase> {
 protected:
  void SetUp() override {
    if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
    temp_ = std::make_unique<fwtest::TempDir>("efi-only");
    dir_ = temp_->path;
    for (const char *name : {"Flashwright", "Warden"})
      fs::copy_file(fs::path(FW_EFI_DIR) / (std::string(name) + ".efi"), dir_ / (std::string(name) + ".efi"),
                    fs::copy_options::overwrite_existing);
    setenv("FWSIM_DRIVER_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FWSIM_DRIVER_DIR");
    unsetenv("FWSIM_DRIVER_FORMAT");
    temp_.reset();
  }
  std::unique_ptr<fwtest::TempDir> temp_;  // made in SetUp, past the skip
  fs::path dir_;
};

TEST_P(FwsimDriverSwitchTest, RunsTheChosenBuild) {
  const SwitchCase &c = GetParam();
  if (c.environment != nullptr) setenv("FWSIM_DRIVER_FORMAT", c.environment, 1);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"info", "--json"});
  const fwtest::FwsimRun run = fwtest::RunFwsim(args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  const nlohmann::json report = run.Json();
  if (c.exitCode == 2) {
    EXPECT_EQ(report["error"]["exit_code"], 2);
    EXPECT_FALSE(report.contains("drivers"));
    return;
  }
  // The host build's files are not there: refused before anything runs.
  if (c.exitCode == 3) {
    EXPECT_EQ(report["error"]["message"], "driver file not found: " + (dir_ / "Flashwright.so").string());
    EXPECT_FALSE(report.contains("drivers"));
    return;
  }
  ASSERT_TRUE(report.contains("drivers")) << run.out;
  for (const auto &driver : report["drivers"]) EXPECT_EQ(driver["started"], c.driversStarted) << driver.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, FwsimDriverSwitchTest,
                         ::testing::Values(SwitchCase{"OptionEfi", nullptr, {"--driver", "efi"}, 0, true},
                                           SwitchCase{"OptionHost", nullptr, {"--driver", "host"}, 3, false},
                                           SwitchCase{"DefaultIsHost", nullptr, {}, 3, false},
                                           SwitchCase{"EnvironmentEfi", "efi", {}, 0, true},
                                           SwitchCase{"OptionOverEnvironment", "host", {"--driver", "efi"}, 0, true},
                                           SwitchCase{
                                               "OptionOverABadEnvironment", "bogus", {"--driver", "efi"}, 0, true},
                                           SwitchCase{"BadEnvironment", "bogus", {}, 2, false},
                                           SwitchCase{"BadOption", nullptr, {"--driver", "pe"}, 2, false}),
                         fwtest::CaseName());

// --boot-timeout: a Flashwright that never returns ends the boot, and the
// tool says where it was.
TEST(FwsimBootTimeoutTest, ADriverThatNeverReturnsIsStopped) {
  if (!FW_RUN_EFI_IMAGES) GTEST_SKIP() << "no .efi build configured, or a sanitizer build";
  fwtest::TempDir dir("fwsim-loop");
  ASSERT_FALSE(dir.path.empty());
  const std::vector<uint8_t> loop = CodeImage(Code{0xEB, 0xFE});  // jmp to itself
  dir.Write("Flashwright.efi", std::string(loop.begin(), loop.end()));
  // info loads both drivers, and refuses a directory that lacks one.
  dir.Write("Warden.efi", std::string(loop.begin(), loop.end()));
  fwtest::FwsimLimits limits;
  limits.environment = {"FWSIM_DRIVER_DIR=" + dir.path};
  const fwtest::FwsimRun run = fwtest::RunFwsim({"--driver", "efi", "--boot-timeout", "1", "info", "--json"}, limits);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const nlohmann::json report = run.Json();
  ASSERT_TRUE(report.contains("drivers")) << run.out;
  EXPECT_EQ(report["drivers"][0]["started"], false);
  const std::string message = report["error"]["message"];
  EXPECT_NE(message.find("Flashwright (efi build) did not load"), std::string::npos) << message;
  EXPECT_NE(message.find("boot timeout: the firmware used its 1 s of CPU time"), std::string::npos) << message;
  EXPECT_NE(message.find("(Flashwright+0x1000)"), std::string::npos) << message;
}

struct TimeoutOptionCase {
  std::string name;
  std::string value;
};

class FwsimBootTimeoutOptionTest : public ::testing::TestWithParam<TimeoutOptionCase> {};

TEST_P(FwsimBootTimeoutOptionTest, RefusesAValueThatIsNotWholeSeconds) {
  const fwtest::FwsimRun run = fwtest::RunFwsim({"--boot-timeout", GetParam().value, "info", "--json"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  const nlohmann::json report = run.Json();
  EXPECT_EQ(report["error"]["exit_code"], 2);
  EXPECT_NE(report["error"]["message"].get<std::string>().find("--boot-timeout"), std::string::npos) << run.out;
  EXPECT_FALSE(report.contains("drivers")) << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(Values, FwsimBootTimeoutOptionTest,
                         ::testing::Values(TimeoutOptionCase{"Word", "soon"}, TimeoutOptionCase{"Negative", "-1"},
                                           TimeoutOptionCase{"Fraction", "1.5"},
                                           TimeoutOptionCase{"PastAWord", "4294967296"}),
                         fwtest::CaseName());

}  // namespace
}  // namespace efitest
