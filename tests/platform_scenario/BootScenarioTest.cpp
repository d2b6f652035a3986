// Reading boot scenarios: a whole file is checked before anything runs, and
// a refusal names the line and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/core/DevicePathBytes.h"
#include "platform/scenario/BootScenario.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

namespace warden_dispatch {
namespace {

using fwtest::PrintTo;

using platform::dxe::ParseScenario;
using platform::dxe::StepKind;

class ScenarioFiles : public ::testing::Test {
 protected:
  ScenarioFiles() {
    std::filesystem::create_directories(dir / "images");
    std::ofstream(dir / "images" / "app.efi", std::ios::binary) << "MZ-not-much-more";
  }
  platform::dxe::ScenarioLoad Parse(const std::string &text) { return ParseScenario(text, "s.json", dir.string()); }
  fwtest::TempDir temp{"fwsim-scenario"};
  std::filesystem::path dir{temp.path};
};

const char *kGood = R"json({
  "description": "good",
  "platform": {
    "flash-areas": {"publish": "table", "areas": [
      {"name": "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1", "base": "0xFF000000", "size": 16777216, "trusted": true}]},
    "volumes": [
      {"id": "child", "name": "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", "parent": "main", "installed": "later",
       "hob": {"type": "fv3", "parent": "main", "extracted": false}},
      {"id": "main", "name": "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1", "length": "0x10000"}
    ],
    "devices": [{"id": "disk", "kind": "block", "path": "PciRoot(0x0)/Pci(0x1F,0x2)", "protocols": ["block-io2"]}],
    "device-path-policy": {"deny": ["PciRoot(0x0)/Pci(0x14,0x0)"], "installed": "later"},
    "status-code": false
  },
  "steps": [
    {"step": "install-protocol", "protocol": "ready-to-lock"},
    {"step": "load"},
    {"step": "request-image", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/\\a.efi", "file": "images/app.efi", "boot-policy": true},
    {"step": "request-image", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/\\a.efi", "authentication-status": 2},
    {"step": "connect", "path": "PciRoot(0x0)/Pci(0x14,0x0)"},
    {"step": "install-volume", "volume": "child"},
    {"step": "install-protocol", "protocol": "device-path-policy"},
    {"step": "end-of-dxe"},
    {"step": "ready-to-boot"},
    {"step": "deferred-list"}
  ]
})json";

TEST_F(ScenarioFiles, ReadsAWholeScenario) {
  auto load = Parse(kGood);
  ASSERT_TRUE(load.scenario.has_value()) << load.error;
  const auto &s = *load.scenario;
  EXPECT_EQ(s.description, "good");
  EXPECT_EQ(s.publish, platform::dxe::RecordPublish::Table);
  ASSERT_EQ(s.areas.size(), 1u);
  EXPECT_EQ(s.areas[0].base, 0xFF000000u);
  EXPECT_EQ(s.areas[0].size, 0x01000000u);
  ASSERT_EQ(s.volumes.size(), 2u);
  EXPECT_EQ(s.volumes[0].parent, 1);  // named before it was declared
  EXPECT_EQ(s.volumes[0].hob, platform::dxe::VolumeHob::Fv3);
  EXPECT_FALSE(s.volumes[0].extracted);
  EXPECT_FALSE(s.volumes[0].atStart);
  EXPECT_EQ(s.volumes[1].length, 0x10000u);
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_FALSE(s.devices[0].blockIo);
  EXPECT_TRUE(s.devices[0].blockIo2);
  EXPECT_FALSE(s.policyAtStart);
  EXPECT_FALSE(s.statusCodeAtStart);
  ASSERT_EQ(s.steps.size(), 10u);
  EXPECT_EQ(s.steps[0].kind, StepKind::ReadyToLock);
  EXPECT_EQ(s.steps[2].file,
            std::vector<uint8_t>({'M', 'Z', '-', 'n', 'o', 't', '-', 'm', 'u', 'c', 'h', '-', 'm', 'o', 'r', 'e'}));
  EXPECT_TRUE(s.steps[2].bootPolicy);
  EXPECT_FALSE(s.steps[3].hasFile);
  EXPECT_EQ(s.steps[3].authenticationStatus, 2u);
  EXPECT_EQ(s.steps[5].target, 0);
  EXPECT_EQ(s.steps[3].line, 19);
}

struct Refusal {
  const char *name;
  const char *scenario;
  int line;
  const char *reason;
};

const Refusal kRefusals[] = {
    {"not json", "{\n\"steps\": [\n{\"step\": \"load\"},\n]}", 4, "unexpected ']'"},
    {"unknown step", "{\"steps\": [\n{\"step\": \"load\"},\n{\"step\": \"reboot\"}]}", 3, "unknown step \"reboot\""},
    {"malformed path", "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"connect\",\n \"path\": \"Pci(0x1F)\"}]}", 3,
     "malformed device path \"Pci(0x1F)\": node 1 'Pci(0x1F)': Pci takes 2 arguments"},
    {"missing file",
     "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": \"PciRoot(0x0)\",\n \"file\": "
     "\"images/none.efi\"}]}",
     3, "image file not found"},
    {"file name with a NUL",
     "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": \"PciRoot(0x0)\", \"file\": "
     "\"images/app.efi\\u0000.txt\"}]}",
     2, "holds a NUL"},
    {"request before load", "{\"steps\": [\n{\"step\": \"connect\", \"path\": \"PciRoot(0x0)\"}]}", 2,
     "needs Warden loaded"},
    {"second load", "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"load\"}]}", 2, "loaded already"},
    {"other driver", "{\"steps\": [{\"step\": \"load\",\n \"driver\": \"Flashwright\"}]}", 2, "only \"Warden\""},
    {"unknown member", "{\"steps\": [{\"step\": \"load\",\n \"drvier\": \"Warden\"}]}", 2, "unknown member \"drvier\""},
    {"no steps", "{\"steps\": []}", 1, "\"steps\" is empty"},
    {"missing steps", "{\"platform\": {}}", 1, "needs a \"steps\" member"},
    {"unknown volume", "{\"steps\": [\n{\"step\": \"install-volume\", \"volume\": \"nope\"}]}", 2, "names no volume"},
    {"volume installed twice",
     "{\"platform\": {\"volumes\": [{\"id\": \"v\", \"name\": \"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\"}]},\n"
     "\"steps\": [{\"step\": \"install-volume\", \"volume\": \"v\"}]}",
     2, "installed already"},
    {"parent installed later",
     "{\"platform\": {\"volumes\": [\n{\"id\": \"a\", \"name\": \"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\", \"parent\": "
     "\"b\"},\n{\"id\": \"b\", \"name\": \"9E21FD93-9C72-4C15-8C4B-E77F1DB2D792\", \"installed\": \"later\"}]},"
     "\"steps\": [{\"step\": \"load\"}]}",
     2, "only later"},
    {"parents in a cycle",
     "{\"platform\": {\"volumes\": [\n{\"id\": \"a\", \"name\": \"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\", \"parent\": "
     "\"b\"},\n{\"id\": \"b\", \"name\": \"9E21FD93-9C72-4C15-8C4B-E77F1DB2D792\", \"parent\": \"a\"}]},"
     "\"steps\": [{\"step\": \"load\"}]}",
     2, "form a cycle"},
    {"bad guid",
     "{\"platform\": {\"volumes\": [{\"id\": \"a\",\n \"name\": \"7CB8BDC9\"}]}, \"steps\": [{\"step\": \"load\"}]}", 2,
     "is not a GUID"},
    {"duplicate id",
     "{\"platform\": {\"volumes\": [{\"id\": \"a\", \"name\": \"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\"}],\n"
     "\"devices\": [{\"id\": \"a\", \"kind\": \"pci\", \"path\": \"PciRoot(0x0)\"}]}, \"steps\": [{\"step\": "
     "\"load\"}]}",
     2, "used twice"},
    {"member of another device kind",
     "{\"platform\": {\"devices\": [{\"id\": \"d\", \"kind\": \"pci\", \"path\": \"PciRoot(0x0)\",\n \"removable\": "
     "true}]}, \"steps\": [{\"step\": \"load\"}]}",
     2, "unknown member \"removable\" in pci device"},
    {"bad length",
     "{\"platform\": {\"volumes\": [{\"id\": \"a\", \"name\": \"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\",\n "
     "\"length\": \"0x1001\"}]}, \"steps\": [{\"step\": \"load\"}]}",
     2, "multiple of 0x1000"},
    {"number too large",
     "{\"platform\": {\"flash-areas\": {\"areas\": [{\"name\": "
     "\"7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1\",\n\"base\": 0, \"size\": \"0x100000000\"}]}}, "
     "\"steps\": [{\"step\": \"load\"}]}",
     2, "too large"},
    {"policy installed twice",
     "{\"steps\": [\n{\"step\": \"install-protocol\", \"protocol\": \"device-path-policy\"}]}", 2, "installed already"},
    {"unknown protocol", "{\"steps\": [\n{\"step\": \"install-protocol\", \"protocol\": \"tcg\"}]}", 2,
     "unknown protocol \"tcg\""},
    {"state status with a file",
     "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": \"PciRoot(0x0)\", \"file\": "
     "\"images/app.efi\",\n \"authentication-status\": 1}]}",
     3, "requests without a file"},
};

TEST_F(ScenarioFiles, RefusesWithTheLineAndTheReason) {
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.name);
    auto load = Parse(r.scenario);
    EXPECT_FALSE(load.scenario.has_value());
    std::string prefix = "s.json:" + std::to_string(r.line) + ": ";
    EXPECT_EQ(load.error.rfind(prefix, 0), 0u) << load.error;
    EXPECT_NE(load.error.find(r.reason), std::string::npos) << load.error;
  }
}

TEST_F(ScenarioFiles, ImageFilesAreReadRelativeToTheScenario) {
  std::ofstream(dir / "s.json")
      << "{\"steps\": [{\"step\": \"load\"}, {\"step\": \"request-image\", \"path\": \"PciRoot(0x0)\", \"file\": "
         "\"images/app.efi\"}]}";
  auto load = platform::dxe::LoadScenario((dir / "s.json").string());
  ASSERT_TRUE(load.scenario.has_value()) << load.error;
  EXPECT_EQ(load.scenario->steps[1].file.size(), 16u);
  auto missing = platform::dxe::LoadScenario((dir / "none.json").string());
  EXPECT_FALSE(missing.scenario.has_value());
  EXPECT_NE(missing.error.find("scenario file not found"), std::string::npos) << missing.error;
}

TEST_F(ScenarioFiles, UnknownStepsAreToldTheWholeTable) {
  auto load = Parse("{\"steps\": [\n{\"step\": \"reboot\"}]}");
  EXPECT_EQ(load.error,
            "s.json:2: unknown step \"reboot\" (known: load, request-image, connect, install-volume, install-device, "
            "install-protocol, end-of-dxe, ready-to-lock, ready-to-boot, deferred-list)");
}

// A scenario file, or an image file it names, that is not a file of
// bounded size is refused with a message that says what it is, without
// reading an endless device to its end.
struct FileCase {
  const char *name;
  const char *scenario;  // "" to name the case's file as the scenario itself
  const char *file;      // relative to the test folder, or absolute
  const char *error;
};

class ScenarioFileKinds : public ScenarioFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ScenarioFileKinds, AreRefusedWithWhatTheyAre) {
  const FileCase &c = GetParam();
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "images" / "empty.efi");
  std::ofstream(dir / "images" / "huge.efi");
  std::filesystem::resize_file(dir / "images" / "huge.efi", (64u << 20) + 1);  // sparse: nothing is written
  std::filesystem::path scenario = dir / "s.json";
  if (*c.scenario == '\0') {
    scenario = std::filesystem::path(c.file).is_absolute() ? std::filesystem::path(c.file) : dir / c.file;
  } else {
    std::ofstream(scenario) << "{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"request-image\", \"path\": "
                               "\"PciRoot(0x0)\", \"file\": \""
                            << c.file << "\"}]}";
  }
  auto load = platform::dxe::LoadScenario(scenario.string());
  EXPECT_FALSE(load.scenario.has_value());
  EXPECT_NE(load.error.find(c.error), std::string::npos) << load.error;
}

INSTANTIATE_TEST_SUITE_P(
    ScenarioFiles, ScenarioFileKinds,
    ::testing::Values(FileCase{"scenario_is_a_directory", "", "folder", "scenario file is a directory: "},
                      FileCase{"scenario_is_dev_zero", "", "/dev/zero",
                               "scenario file is not a regular file and gives more than 16 MiB"},
                      FileCase{"image_is_a_directory", "s", "folder", "s.json:2: image file is a directory: "},
                      FileCase{"image_is_dev_zero", "s", "/dev/zero",
                               "s.json:2: image file is not a regular file and gives more than 64 MiB"},
                      FileCase{"image_larger_than_64MiB", "s", "images/huge.efi",
                               "s.json:2: image file is larger than 64 MiB: "},
                      FileCase{"image_is_empty", "s", "images/empty.efi", "s.json:2: image file is empty: "},
                      FileCase{"image_is_missing", "s", "images/none.efi", "s.json:2: image file not found: "}),
    fwtest::CaseName());

// The text of a path of binary size `bytes`: PciRoot(0x0) then generic
// hardware nodes of at most 64 KiB.
std::string LongPathText(size_t bytes) {
  std::string text = "PciRoot(0x0)";
  for (size_t left = bytes - 12 - 4; left > 0;) {
    size_t node = std::min<size_t>(left, 0xFFFF);
    if (left - node > 0 && left - node < 4) node -= 4;
    text += "/HardwarePath(0x80," + std::string(2 * (node - 4), 'A') + ")";
    left -= node;
  }
  return text;
}

// Every path a scenario names can be judged by the model's policy: a longer
// one is refused where it is written.
TEST_F(ScenarioFiles, PathsPastTheModelsBoundAreRefusedWithTheirLine) {
  for (size_t bytes : {size_t{160} << 10, platform::dp::kMaxPathBytes}) {
    auto load = Parse("{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"connect\", \"path\": \"" + LongPathText(bytes) +
                      "\"}]}");
    ASSERT_TRUE(load.scenario.has_value()) << load.error.substr(0, 200);
    EXPECT_EQ(load.scenario->steps[1].path.size(), bytes);
  }
  auto load = Parse("{\"steps\": [{\"step\": \"load\"},\n{\"step\": \"connect\",\n \"path\": \"" +
                    LongPathText(platform::dp::kMaxPathBytes + 1) + "\"}]}");
  EXPECT_FALSE(load.scenario.has_value());
  EXPECT_EQ(load.error.rfind("s.json:3: \"path\": malformed device path", 0), 0u) << load.error.substr(0, 200);
  EXPECT_NE(load.error.find("the path is 1048577 bytes, longer than the model's bound of 1048576 bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace warden_dispatch
