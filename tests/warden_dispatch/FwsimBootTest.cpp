// fwsim boot as a person runs it: the sample scenario through the built
// tool, checked step by step against what the rules predict, and refused
// scenarios that run nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dxe/JsonReader.h"

namespace warden_dispatch {
namespace {

using platform::dxe::JsonValue;

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

ToolRun Fwsim(const std::string &arguments) {
  std::filesystem::path tmp = std::filesystem::temp_directory_path();
  std::string tag = std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::path outFile = tmp / ("fwsim-out-" + tag), errFile = tmp / ("fwsim-err-" + tag);
  std::string command = std::string(FWSIM_PATH) + " " + arguments + " >" + outFile.string() + " 2>" + errFile.string();
  int status = std::system(command.c_str());
  ToolRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ostringstream o, e;
  o << std::ifstream(outFile).rdbuf();
  e << std::ifstream(errFile).rdbuf();
  r.out = o.str();
  r.err = e.str();
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return r;
}

ToolRun Boot(const std::string &arguments) { return Fwsim("boot " + arguments); }

std::string Sample() { return std::string(FW_SOURCE_DIR) + "/examples/boot-sample.json"; }

const JsonValue &Member(const JsonValue &v, const char *key) {
  static const JsonValue none;
  const JsonValue *m = v.Find(key);
  EXPECT_NE(m, nullptr) << key;
  return m != nullptr ? *m : none;
}

struct Expect {
  const char *step;
  const char *status;  // "" when the step has none
  const char *origin;  // "" when not an image request with a file
};

// What the rules predict for examples/boot-sample.json, step by step.
const Expect kSample[] = {
    {"load", "EFI_SUCCESS", ""},
    {"request-image", "EFI_SUCCESS", "firmware"},          // trusted by name
    {"request-image", "EFI_SUCCESS", "firmware"},          // trusted by memory range
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // untrusted volume: deferred 0
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // fixed disk: deferred 1
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // the same again: listed once
    {"request-image", "EFI_SUCCESS", "firmware"},          // embedded option ROM
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // add-in option ROM: deferred 2
    {"connect", "EFI_SECURITY_VIOLATION", ""},             // denied by the policy
    {"connect", "EFI_SUCCESS", ""},
    {"install-volume", "EFI_SUCCESS", ""},
    {"request-image", "EFI_SUCCESS", "firmware"},          // trusted through its parent
    {"deferred-list", "EFI_SUCCESS", ""},
    {"end-of-dxe", "", ""},
    {"request-image", "EFI_SUCCESS", "not-observable"},    // passes after End-of-DXE
    {"deferred-list", "EFI_SUCCESS", ""},
    {"ready-to-lock", "EFI_SUCCESS", ""},                  // the halt
    {"ready-to-boot", "", ""},                             // not run
};

TEST(FwsimBoot, SampleScenarioAsTheRulesPredict) {
  ToolRun r = Boot(Sample() + " --json");
  ASSERT_EQ(r.exitCode, 1) << r.err;  // the boot halted
  auto parsed = platform::dxe::ParseJson(r.out);
  ASSERT_TRUE(parsed.Ok()) << parsed.error << "\n" << r.out;
  const JsonValue &steps = Member(parsed.value, "steps");
  ASSERT_EQ(steps.items.size(), std::size(kSample));
  for (size_t i = 0; i < std::size(kSample); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const JsonValue &s = steps.items[i];
    EXPECT_EQ(Member(s, "step").text, kSample[i].step);
    const JsonValue *status = s.Find("status");
    if (*kSample[i].status != '\0') {
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->text, kSample[i].status);
    }
    if (*kSample[i].origin != '\0') {
      EXPECT_EQ(Member(s, "origin").text, kSample[i].origin);
    }
    EXPECT_EQ(Member(s, "ran").boolean, i + 1 < std::size(kSample));
  }
  // Listed once, in order, with the boot policy of the request.
  EXPECT_EQ(Member(steps.items[3], "deferred_entry").text, "0");
  EXPECT_EQ(Member(steps.items[4], "deferred_entry").text, "1");
  EXPECT_EQ(Member(steps.items[5], "deferred_entry").text, "1");
  EXPECT_EQ(Member(steps.items[7], "deferred_entry").text, "2");
  EXPECT_TRUE(Member(steps.items[8], "policy_refused").boolean);
  EXPECT_FALSE(Member(steps.items[3], "policy_asked").boolean);  // deferral comes first
  EXPECT_TRUE(Member(steps.items[14], "deferred_earlier").boolean);
  const JsonValue &before = Member(steps.items[12], "entries");
  ASSERT_EQ(before.items.size(), 3u);
  EXPECT_EQ(Member(before.items[0], "path").text,
            "Fv(3A9E1D2C-5B4F-4E6A-9C7D-8E0F1A2B3C4D)/FvFile(5C3A1E2B-7D4F-4A6B-8C9D-0E1F2A3B4C5D)");
  EXPECT_TRUE(Member(before.items[1], "boot_option").boolean);
  EXPECT_TRUE(Member(before.items[1], "image_null").boolean);
  EXPECT_EQ(Member(before.items[1], "image_size").text, "0");
  EXPECT_EQ(Member(steps.items[12], "walk_end").text, "EFI_NOT_FOUND");
  // After End-of-DXE the boot loader passed: the next walk from 0 drops it.
  const JsonValue &after = Member(steps.items[15], "entries");
  ASSERT_EQ(after.items.size(), 2u);
  EXPECT_EQ(Member(after.items[1], "path").text, "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x7FFF)");
  EXPECT_EQ(Member(parsed.value, "deferred").items.size(), 2u);
  // The halt, with the status code that preceded it.
  const JsonValue &boot = Member(parsed.value, "boot");
  EXPECT_EQ(Member(boot, "result").text, "halt");
  EXPECT_EQ(Member(boot, "step").text, "17");
  EXPECT_EQ(Member(Member(boot, "status_code"), "type").text, "0x90000002");
  EXPECT_EQ(Member(Member(boot, "status_code"), "value").text, "0x03050007");
  EXPECT_TRUE(Member(steps.items[16], "ended_boot").boolean);
  EXPECT_TRUE(Member(parsed.value, "model_faults").items.empty());
}

TEST(FwsimBoot, TextOutputNamesTheStepsTheListAndTheHalt) {
  ToolRun r = Boot(Sample());
  ASSERT_EQ(r.exitCode, 1) << r.err;
  for (const char *line : {
           "origin: firmware (passed the deferral step before End-of-DXE)",
           "origin: not firmware (deferred), deferred entry 0",
           "origin: not firmware (refused again, listed once), deferred entry 1",
           "status: EFI_SECURITY_VIOLATION",
           "device-path policy: refused the path",
           "3 entries, walk ended with EFI_NOT_FOUND",
           "boot option: yes",
           "Deferred images, as the boot manager last read them: 2",
           "Boot: halt during step 17, after status code type 0x90000002 value 0x03050007",
           "not run (the boot had ended)",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

class ScenarioDir : public ::testing::Test {
 protected:
  ScenarioDir() {
    dir = std::filesystem::temp_directory_path() /
          ("fwsim-boot-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::filesystem::copy(std::string(FW_SOURCE_DIR) + "/examples/images", dir / "images");
  }
  ~ScenarioDir() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string &text) {
    std::ofstream(dir / "s.json") << text;
    return (dir / "s.json").string();
  }
  std::filesystem::path dir;
};

TEST(FwsimBoot, NoHaltSampleRunsToTheEnd) {
  std::string file = std::string(FW_SOURCE_DIR) + "/examples/boot-no-halt.json";
  ToolRun r = Boot(file + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  auto parsed = platform::dxe::ParseJson(r.out);
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  const JsonValue &steps = Member(parsed.value, "steps");
  ASSERT_EQ(steps.items.size(), 8u);
  EXPECT_EQ(Member(steps.items[1], "origin").text, "not-firmware");
  EXPECT_EQ(Member(steps.items[4], "entries").items.size(), 1u);
  EXPECT_EQ(Member(steps.items[5], "status").text, "EFI_SUCCESS");
  EXPECT_EQ(Member(steps.items[6], "entries").items.size(), 0u);
  EXPECT_EQ(Member(Member(parsed.value, "boot"), "result").text, "running");
  EXPECT_TRUE(Member(steps.items[7], "ran").boolean);
}

TEST_F(ScenarioDir, RefusedScenariosRunNothing) {
  struct Bad {
    const char *text;
    const char *message;
  };
  const Bad cases[] = {
      {"{\"steps\": [\n{\"step\": \"load\"},\n{\"step\": \"reboot\"}]}", "s.json:3: unknown step \"reboot\""},
      {"{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"connect\", \"path\": \"PciRoot(0x0)/Pci(0x1F)\"}]}",
       "s.json:2: \"path\": malformed device path"},
      {"{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": \"PciRoot(0x0)\", \"file\": "
       "\"images/gone.efi\"}]}",
       "s.json:2: image file not found"},
  };
  for (const Bad &b : cases) {
    SCOPED_TRACE(b.message);
    ToolRun r = Boot(Write(b.text));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.empty()) << r.out;  // not a step was run or printed
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

TEST(FwsimBoot, CommandLineErrors) {
  EXPECT_EQ(Boot("").exitCode, 2);
  EXPECT_EQ(Boot(Sample() + " " + Sample()).exitCode, 2);
  EXPECT_EQ(Boot(Sample() + " --verbose").exitCode, 2);
  EXPECT_EQ(Boot("/nonexistent/s.json").exitCode, 3);
  ToolRun help = Fwsim("--help");
  EXPECT_NE(help.out.find("boot"), std::string::npos);
}

}  // namespace
}  // namespace warden_dispatch
