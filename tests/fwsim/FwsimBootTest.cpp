// fwsim boot as a person runs it: the sample scenario through the built
// tool, checked step by step against what the rules predict, and refused
// scenarios that run nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/FwsimRun.h"
#include "support/TempDir.h"

namespace warden_dispatch {
namespace {

using fwtest::RunFwsim;
using Json = nlohmann::json;

// The tool's result under the names these tests have always used.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

ToolRun Fwsim(const std::vector<std::string> &arguments) {
  fwtest::FwsimRun run = RunFwsim(arguments);
  return {run.exitCode, run.out, run.err};
}

// "boot" and the arguments, split at spaces (no test path holds one).
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

ToolRun Boot(const std::string &arguments) {
  std::vector<std::string> args = {"boot"};
  for (std::string &w : Words(arguments)) args.push_back(w);
  return Fwsim(args);
}

Json Parse(const ToolRun &r) {
  try {
    return Json::parse(r.out);
  } catch (const Json::exception &e) {
    ADD_FAILURE() << e.what() << "\n" << r.out;
    return nullptr;
  }
}

std::string Sample() { return std::string(FW_SOURCE_DIR) + "/examples/boot-sample.json"; }

const Json &Member(const Json &v, const char *key) {
  static const Json none;
  const bool found = v.is_object() && v.contains(key);
  EXPECT_TRUE(found) << key;
  return found ? v.at(key) : none;
}
std::string Text(const Json &v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
bool Bool(const Json &v) { return v.is_boolean() && v.get<bool>(); }

struct Expect {
  const char *step;
  const char *status;  // "" when the step has none
  const char *origin;  // "" when not an image request with a file
};

// What the rules predict for examples/boot-sample.json, step by step.
const Expect kSample[] = {
    {"load", "EFI_SUCCESS", ""},
    {"request-image", "EFI_SUCCESS", "firmware"},            // trusted by name
    {"request-image", "EFI_SUCCESS", "firmware"},            // trusted by memory range
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // untrusted volume: deferred 0
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // fixed disk: deferred 1
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // the same again: listed once
    {"request-image", "EFI_SUCCESS", "firmware"},            // embedded option ROM
    {"request-image", "EFI_ACCESS_DENIED", "not-firmware"},  // add-in option ROM: deferred 2
    {"connect", "EFI_SECURITY_VIOLATION", ""},               // denied by the policy
    {"connect", "EFI_SUCCESS", ""},
    {"install-volume", "EFI_SUCCESS", ""},
    {"request-image", "EFI_SUCCESS", "firmware"},  // trusted through its parent
    {"deferred-list", "EFI_SUCCESS", ""},
    {"end-of-dxe", "", ""},
    {"request-image", "EFI_SUCCESS", "not-observable"},  // passes after End-of-DXE
    {"deferred-list", "EFI_SUCCESS", ""},
    {"ready-to-lock", "EFI_SUCCESS", ""},  // the halt
    {"ready-to-boot", "", ""},             // not run
};

TEST(FwsimBoot, SampleScenarioAsTheRulesPredict) {
  ToolRun r = Boot(Sample() + " --json");
  ASSERT_EQ(r.exitCode, 1) << r.err;  // the boot halted
  const Json parsed = Parse(r);
  const Json &steps = Member(parsed, "steps");
  ASSERT_EQ(steps.size(), std::size(kSample));
  for (size_t i = 0; i < std::size(kSample); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Json &s = steps[i];
    EXPECT_EQ(Text(Member(s, "step")), kSample[i].step);
    if (*kSample[i].status != '\0') {
      ASSERT_TRUE(s.contains("status"));
      EXPECT_EQ(s["status"], kSample[i].status);
    }
    if (*kSample[i].origin != '\0') {
      EXPECT_EQ(Text(Member(s, "origin")), kSample[i].origin);
    }
    EXPECT_EQ(Bool(Member(s, "ran")), i + 1 < std::size(kSample));
  }
  // Listed once, in order, with the boot policy of the request.
  EXPECT_EQ(Member(steps[3], "deferred_entry"), 0);
  EXPECT_EQ(Member(steps[4], "deferred_entry"), 1);
  EXPECT_EQ(Member(steps[5], "deferred_entry"), 1);
  EXPECT_EQ(Member(steps[7], "deferred_entry"), 2);
  EXPECT_TRUE(Bool(Member(steps[8], "policy_refused")));
  EXPECT_FALSE(Bool(Member(steps[3], "policy_asked")));  // deferral comes first
  EXPECT_TRUE(Bool(Member(steps[14], "deferred_earlier")));
  const Json &before = Member(steps[12], "entries");
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(Text(Member(before[0], "path")),
            "Fv(3A9E1D2C-5B4F-4E6A-9C7D-8E0F1A2B3C4D)/FvFile(5C3A1E2B-7D4F-4A6B-8C9D-0E1F2A3B4C5D)");
  EXPECT_TRUE(Bool(Member(before[1], "boot_option")));
  EXPECT_TRUE(Bool(Member(before[1], "image_null")));
  EXPECT_EQ(Member(before[1], "image_size"), 0);
  EXPECT_EQ(Text(Member(steps[12], "walk_end")), "EFI_NOT_FOUND");
  // After End-of-DXE the boot loader passed: the next walk from 0 drops it.
  const Json &after = Member(steps[15], "entries");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(Text(Member(after[1], "path")), "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x7FFF)");
  EXPECT_EQ(Member(parsed, "deferred").size(), 2u);
  // The halt, with the status code that preceded it.
  const Json &boot = Member(parsed, "boot");
  EXPECT_EQ(Text(Member(boot, "result")), "halt");
  EXPECT_EQ(Member(boot, "step"), 17);
  EXPECT_EQ(Member(Member(boot, "status_code"), "type"), 0x90000002u);
  EXPECT_EQ(Member(Member(boot, "status_code"), "value"), 0x03050007u);
  EXPECT_EQ(fwtest::NumbersAsStrings(parsed), std::vector<std::string>{}) << "integers are JSON numbers";
  EXPECT_TRUE(Bool(Member(steps[16], "ended_boot")));
  EXPECT_TRUE(Member(parsed, "model_faults").empty());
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
  ScenarioDir() { std::filesystem::copy(std::string(FW_SOURCE_DIR) + "/examples/images", dir / "images"); }
  std::string Write(const std::string &text) {
    std::ofstream(dir / "s.json") << text;
    return (dir / "s.json").string();
  }
  fwtest::TempDir temp{"fwsim-boot"};
  std::filesystem::path dir{temp.path};
};

TEST(FwsimBoot, NoHaltSampleRunsToTheEnd) {
  std::string file = std::string(FW_SOURCE_DIR) + "/examples/boot-no-halt.json";
  ToolRun r = Boot(file + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const Json parsed = Parse(r);
  const Json &steps = Member(parsed, "steps");
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(Text(Member(steps[1], "origin")), "not-firmware");
  EXPECT_EQ(Member(steps[4], "entries").size(), 1u);
  EXPECT_EQ(Text(Member(steps[5], "status")), "EFI_SUCCESS");
  EXPECT_EQ(Member(steps[6], "entries").size(), 0u);
  EXPECT_EQ(Text(Member(Member(parsed, "boot"), "result")), "running");
  EXPECT_TRUE(Bool(Member(steps[7], "ran")));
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

// A request without a file is not classified, and says so in both forms;
// every path is printed in the text form with hexadecimal numbers, however
// the scenario spelt it.
TEST_F(ScenarioDir, RequestWithoutAFileAndPathsInTheirPrintedForm) {
  const std::string file = Write(
      "{\"steps\": [{\"step\": \"load\"},\n"
      "{\"step\": \"request-image\", \"path\": \"pciroot(0)/pci(31,2)/sata(0,65535,0)\"},\n"
      "{\"step\": \"connect\", \"path\": \"PCIROOT(0x0)/PCI(20,0)\"}]}");
  ToolRun text = Boot(file);
  ASSERT_EQ(text.exitCode, 0) << text.err << text.out;
  for (const char *line : {" request-image PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0) (no file)\n",
                           "      origin: not classified (no file)\n", " connect PciRoot(0x0)/Pci(0x14,0x0)\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  ToolRun json = Boot(file + " --json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json parsed = Parse(json);
  const Json &steps = Member(parsed, "steps");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(Text(Member(steps[1], "origin")), "not-classified");
  EXPECT_EQ(Text(Member(steps[1], "observation")), "not classified (no file)");
  EXPECT_EQ(Text(Member(steps[1], "path")), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(Text(Member(steps[2], "path")), "PciRoot(0x0)/Pci(0x14,0x0)");
}

TEST(FwsimBoot, CommandLineErrors) {
  EXPECT_EQ(Boot("").exitCode, 2);
  EXPECT_EQ(Boot(Sample() + " " + Sample()).exitCode, 2);
  EXPECT_EQ(Boot(Sample() + " --verbose").exitCode, 2);
  EXPECT_EQ(Boot("/nonexistent/s.json").exitCode, 3);
  ToolRun help = Fwsim({"--help"});
  EXPECT_NE(help.out.find("boot"), std::string::npos);
}

}  // namespace
}  // namespace warden_dispatch
