// PCR 7 as fwsim boot and fwsim verify --measure report it, for images that
// db certificates vouch for: the policy the platform measured at start, the
// separator, and the db entry of each authority once, checked against the
// TCG PC Client measurements computed here, tpm2_eventlog's reading of the
// log and, on swtpm, tpm2_pcrread.
#include <fstream>
#include <sstream>

#include "PcrFixture.h"
#include "support/Capture.h"
#include "support/FwsimRun.h"
#include "support/TempDir.h"

namespace pcr_test {
namespace {

using nlohmann::json;

class Pcr7Report : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingTool(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  }
  static const Machine &M() { return TheMachine(); }

  // A Secure Boot scenario with the machine's db and dbx (no PK or KEK: a
  // scenario has none) that boots the chain after ready-to-boot.
  std::string Scenario() const {
    std::string steps;
    for (size_t i = 0; i < M().chain.size(); ++i)
      steps +=
          R"j(, {"step": "request-image", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\F)j" +
          std::to_string(i) + R"j(.EFI", "file": ")j" + M().chain[i] + "\"" +
          (i == 0 ? R"j(, "boot-policy": true)j" : "") + "}";
    return scratch.Write("chain.json", R"j({"platform": {
      "devices": [{"id": "sata", "kind": "block", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"}],
      "measurement": {},
      "secure-boot": {"secure-boot": true, "db": [")j" +
                                           M().db + R"j("], "dbx": [")j" + M().dbx + R"j("]}},
    "steps": [{"step": "load"}, {"step": "install-protocol", "protocol": "verification-trigger"},
              {"step": "end-of-dxe"}, {"step": "ready-to-boot"})j" +
                                           steps + "]}");
  }
  static Policy ScenarioPolicy() {
    return Policy{Bytes{1}, std::nullopt, std::nullopt, ReadFile(M().db), M().dbxBytes};
  }

  fwtest::TempDir scratch{"pcr7-report"};
};

TEST_F(Pcr7Report, BootMeasuresEachAuthorityOnceBeforeTheImageItVouchesFor) {
  const std::string log = scratch.path + "/boot.bin";
  const fwtest::FwsimRun run = fwtest::RunFwsim({"boot", Scenario(), "--json", "--tpm", "model", "--event-log", log});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const json doc = run.Json();
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(doc["steps"][i]["status"], "EFI_SUCCESS") << i;
  std::vector<std::string> kinds;
  for (const json &e : doc["measurements"])
    if (e["pcr"] == 4 || e["event_type"] == "EV_EFI_VARIABLE_AUTHORITY") kinds.push_back(e["event_type"]);
  const std::vector<std::string> expected = {"EV_SEPARATOR",
                                             "EV_EFI_VARIABLE_AUTHORITY",
                                             "EV_EFI_BOOT_SERVICES_APPLICATION",
                                             "EV_EFI_BOOT_SERVICES_APPLICATION",
                                             "EV_EFI_VARIABLE_AUTHORITY",
                                             "EV_EFI_BOOT_SERVICES_APPLICATION"};
  EXPECT_EQ(kinds, expected);
  for (const char *bank : {"sha256", "sha384"}) {
    EXPECT_EQ(FromHex(doc["pcrs"][bank]["7"]), ExpectedPcr7(bank, ScenarioPolicy(), {M().signerEntry, M().otherEntry}))
        << bank;
    EXPECT_EQ(FromHex(doc["pcrs"][bank]["4"]), ExpectedPcr4(bank, M().chain)) << bank;
  }
  // The last image was vouched for by the other's entry, the first in db.
  EXPECT_EQ(doc["verified_cert_location"]["entry"], "db list 0 entry 0");

  if (!HaveTool("tpm2_eventlog")) return;
  const std::string yaml = fwtest::CaptureCommand("tpm2_eventlog " + log + " 2>&1; echo exit=$?");
  ASSERT_NE(yaml.find("exit=0"), std::string::npos) << yaml;
  // Each authority event names db and carries its EFI_SIGNATURE_DATA whole.
  const size_t first = yaml.find("EV_EFI_VARIABLE_AUTHORITY");
  ASSERT_NE(first, std::string::npos);
  const std::string event = yaml.substr(first, yaml.find("- EventNum", first) - first);
  EXPECT_NE(event.find("UnicodeName: db\n"), std::string::npos) << event;
  EXPECT_NE(event.find("VariableDataLength: " + std::to_string(M().signerEntry.size())), std::string::npos) << event;
  const auto replayed = YamlPcrs(yaml.substr(yaml.find("\npcrs:")));
  EXPECT_EQ(replayed.at("sha256").at("7"), Lower(doc["pcrs"]["sha256"]["7"].get<std::string>()));
}

TEST_F(Pcr7Report, SwtpmReadByTpm2PcrreadHoldsTheComputedPcr7) {
  if (!HaveTool("tpm2_pcrread")) GTEST_SKIP() << "tpm2-tools is not installed";
  const std::string out = scratch.path + "/pcrread.yaml";
  const fwtest::FwsimRun run =
      fwtest::RunFwsim({"boot", Scenario(), "--json", "--tpm-command", "tpm2_pcrread sha256:4,7+sha384:4,7 > " + out});
  const json doc = run.Json();
  if (doc["tpm"]["kind"] != "swtpm") GTEST_SKIP() << "swtpm is not usable here: " << doc["tpm"].dump();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::stringstream yaml;
  yaml << std::ifstream(out).rdbuf();
  const auto read = YamlPcrs(yaml.str());
  for (const char *bank : {"sha256", "sha384"}) {
    EXPECT_EQ(FromHex(read.at(bank).at("7")), ExpectedPcr7(bank, ScenarioPolicy(), {M().signerEntry, M().otherEntry}))
        << bank;
    EXPECT_EQ(FromHex(read.at(bank).at("4")), ExpectedPcr4(bank, M().chain)) << bank;
  }
}

TEST_F(Pcr7Report, VerifyMeasureReportsPcr7WithTheAuthorityOfTheImage) {
  const fwtest::FwsimRun run = fwtest::RunFwsim(
      {"verify", "--json", "--measure", "--tpm", "model", "--db", M().db, "--dbx", M().dbx, M().chain[2]});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = run.Json();
  const json &m = doc["images"][0]["measurement"];
  EXPECT_TRUE(m["image_measured"].get<bool>());
  size_t authorities = 0;
  for (const json &e : m["events"]) authorities += e["event_type"] == "EV_EFI_VARIABLE_AUTHORITY";
  EXPECT_EQ(authorities, 1u);
  for (const char *bank : {"sha256", "sha384"}) {
    EXPECT_EQ(FromHex(m["pcr7"][bank]), ExpectedPcr7(bank, ScenarioPolicy(), {M().otherEntry})) << bank;
    EXPECT_EQ(FromHex(m["pcr4"][bank]), ExpectedPcr4(bank, {M().chain[2]})) << bank;
  }
  const fwtest::FwsimRun text =
      fwtest::RunFwsim({"verify", "--measure", "--tpm", "model", "--db", M().db, "--dbx", M().dbx, M().chain[2]});
  EXPECT_NE(text.out.find("PCR 7 sha256 " + m["pcr7"]["sha256"].get<std::string>()), std::string::npos) << text.out;
}

}  // namespace
}  // namespace pcr_test
