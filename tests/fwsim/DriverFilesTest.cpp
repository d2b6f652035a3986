// The driver files fwsim runs: one that is not there is the tool's refusal
// (exit 3) with its path, on every command that runs a driver; one that is
// there but does not load is reported with the loader's reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "board/BoardFixture.h"
#include "platform/core/Files.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"

namespace fwsimtest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
using fwtest::FwsimRun;
using fwtest::RunFwsim;
using Args = std::vector<std::string>;

// The suffix of the driver build the test runs (the .efi run sets FWSIM_DRIVER_FORMAT).
std::string Suffix() {
  const char *format = std::getenv("FWSIM_DRIVER_FORMAT");
  return format != nullptr && std::string(format) == "efi" ? ".efi" : ".so";
}

struct MissingCase {
  const char *name;
  Args args;           // run in a scratch directory's files: BOARD, IMAGE, SCENARIO, EFI
  const char *driver;  // the one named
};

class MissingDriverFile : public ::testing::TestWithParam<MissingCase> {
 protected:
  void SetUp() override {
    dir_ = boardtest::ScratchDir(std::string("fwsim-drivers-") + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Resolve(const std::string &arg) {
    if (arg == "BOARD") {
      const std::string board = (dir_ / "board").string();
      EXPECT_EQ(RunFwsim({"board", "init", board}).exitCode, 0);
      return board;
    }
    if (arg == "IMAGE") {
      platform::WriteBinaryFile(dir_ / "update.bin", std::vector<uint8_t>(0xD10000, 0xFF));
      return (dir_ / "update.bin").string();
    }
    if (arg == "SCENARIO") {
      platform::WriteTextFile(dir_ / "s.json", R"({"steps": [{"step": "load", "driver": "Warden"}]})");
      return (dir_ / "s.json").string();
    }
    if (arg == "EFI") {
      platform::WriteBinaryFile(dir_ / "a.efi", std::vector<uint8_t>{'M', 'Z', 0, 0});
      return (dir_ / "a.efi").string();
    }
    return arg;
  }
  fs::path dir_;
};

TEST_P(MissingDriverFile, IsExitThreeWithItsPath) {
  Args args;
  for (const std::string &a : GetParam().args) args.push_back(Resolve(a));
  const std::string drivers = (dir_ / "no-drivers").string();
  const std::string expected = "driver file not found: " + drivers + "/" + GetParam().driver + Suffix();
  fwtest::FwsimLimits limits;
  limits.environment = {"FWSIM_DRIVER_DIR=" + drivers};
  const FwsimRun text = RunFwsim(args, limits);
  EXPECT_EQ(text.exitCode, 3) << text.out << text.err;
  EXPECT_NE(text.err.find(expected), std::string::npos) << text.err;

  args.insert(args.begin() + 1, "--json");
  const FwsimRun json = RunFwsim(args, limits);
  EXPECT_EQ(json.exitCode, 3) << json.out << json.err;
  EXPECT_NE(json.Json()["error"]["message"].get<std::string>().find(expected), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, MissingDriverFile,
                         ::testing::Values(MissingCase{"Info", {"info"}, "Flashwright"},
                                           MissingCase{
                                               "Update", {"update", "--board", "BOARD", "IMAGE"}, "Flashwright"},
                                           MissingCase{"Verify", {"verify", "EFI"}, "Warden"},
                                           MissingCase{"Boot", {"boot", "SCENARIO"}, "Warden"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Commands that run no driver do not need its file.
TEST(DriverFiles, CommandsWithoutADriverRunWithoutIts) {
  const fs::path dir = boardtest::ScratchDir("fwsim-drivers-none");
  fs::remove_all(dir);
  fwtest::FwsimLimits limits;
  limits.environment = {"FWSIM_DRIVER_DIR=" + (dir / "no-drivers").string()};
  const FwsimRun run = RunFwsim({"board", "init", (dir / "board").string()}, limits);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  fs::remove_all(dir);
}

// Driver files that are there but are no image: info says why each did not
// load, in the loader's words, rather than an entry status no entry returned.
TEST(DriverFiles, InfoTextSaysWhyADriverDidNotLoad) {
  const fs::path dir = boardtest::ScratchDir("fwsim-drivers-broken");
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char *name : {"Flashwright", "Warden"})
    platform::WriteTextFile(dir / (std::string(name) + Suffix()), "not a driver image\n");
  fwtest::FwsimLimits limits;
  limits.environment = {"FWSIM_DRIVER_DIR=" + dir.string()};
  const FwsimRun text = RunFwsim({"info"}, limits);
  EXPECT_EQ(text.exitCode, 1) << text.out << text.err;
  for (const char *name : {"Flashwright", "Warden"}) {
    const std::string line = std::string(name) + " (";
    const size_t at = text.out.find(line);
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string rest = text.out.substr(at, text.out.find('\n', at) - at);
    EXPECT_NE(rest.find("did not load: "), std::string::npos) << rest;
    EXPECT_EQ(rest.find("entry returned"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("boot ended in the entry"), std::string::npos) << rest;
  }

  const FwsimRun json = RunFwsim({"info", "--json"}, limits);
  EXPECT_EQ(json.exitCode, 1);
  const nlohmann::json report = json.Json();
  ASSERT_EQ(report["drivers"].size(), 2u) << report;
  for (const auto &driver : report["drivers"]) {
    EXPECT_EQ(driver["started"], false) << driver;
    EXPECT_TRUE(driver["load_error"].is_string() && !driver["load_error"].get<std::string>().empty()) << driver;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fwsimtest
