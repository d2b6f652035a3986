// fwsim boot with measured boot and Secure Boot, run as a person would: the
// sample's measurements and PCRs, the event log as tpm2_eventlog replays it,
// swtpm against the built-in bank, tpm2_pcrread on the boot's swtpm, and a
// Secure Boot scenario's refusal and execution information table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "PcrFixture.h"
#include "support/TpmYaml.h"
#include "support/CaseName.h"
#include "support/FindTool.h"
#include "support/FwsimRun.h"
#include "support/TempDir.h"

namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
using fwtest::HaveTool;
using fwtest::RunFwsim;
using fwtest::YamlPcrs;
using nlohmann::json;

std::string Examples() { return std::string(FW_SOURCE_DIR) + "/examples"; }
std::string Sample() { return Examples() + "/boot-measured.json"; }

// Hex from different tools differs in case, so both sides of a comparison pass through here. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// new = H(old || digest), as a TPM extends, by OpenSSL.
std::vector<uint8_t> Extend(const char *algorithm, const std::vector<uint8_t> &old,
                            const std::vector<uint8_t> &digest) {
  std::vector<uint8_t> in = old;
  in.insert(in.end(), digest.begin(), digest.end());
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &size, EVP_get_digestbyname(algorithm), nullptr);
  out.resize(size);
  return out;
}

// fwsim's "pcrs" in the same shape, zero PCRs left out (replays list only the PCRs extended).
std::map<std::string, std::map<std::string, std::string>> FwsimPcrs(const json &pcrs) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const char *bank : {"sha256", "sha384"})
    for (const auto &[pcr, value] : pcrs[bank].items())
      if (value.get<std::string>().find_first_not_of('0') != std::string::npos)
        out[bank][pcr] = Lower(value.get<std::string>());
  return out;
}

// The Secure Boot policy as the platform measures it at start, with no
// variable set: each of SecureBoot, PK, KEK, db and dbx with no data.
void ExpectAbsentPolicy(const json &m) {
  ASSERT_GE(m.size(), 5u) << m.dump();
  const char *names[] = {"SecureBoot", "PK", "KEK", "db", "dbx"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(m[i]["pcr"], 7);
    EXPECT_EQ(m[i]["event_type"], "EV_EFI_VARIABLE_DRIVER_CONFIG");
    EXPECT_EQ(m[i]["name"], std::string(names[i]) + " (absent)");
    const auto &vendor = i < 3 ? pcr_test::kGlobalVariable : pcr_test::kImageSecurityDatabase;
    EXPECT_EQ(FromHex(m[i]["sha256"]), pcr_test::Hash("sha256", pcr_test::VariableData(vendor, names[i], {})))
        << names[i];
  }
}

TEST(BootMeasured, SampleListsEachMeasurementAndThePcrsTheyExtend) {
  const fwtest::FwsimRun run = RunFwsim({"boot", Sample(), "--json", "--tpm", "model"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = run.Json();
  const json &m = doc["measurements"];
  // The policy at start, the sample's three, the separators of its last step.
  ASSERT_EQ(m.size(), 5u + 3u + 8u) << m.dump();
  ExpectAbsentPolicy(m);
  // The firmware application (null path), the disk's table, then the boot loader on it.
  EXPECT_EQ(m[5]["pcr"], 4);
  EXPECT_EQ(m[5]["event_type"], "EV_EFI_BOOT_SERVICES_APPLICATION");
  EXPECT_EQ(m[5]["name"], "(no path)");
  EXPECT_EQ(m[6]["pcr"], 5);
  EXPECT_EQ(m[6]["event_type"], "EV_EFI_GPT_EVENT");
  EXPECT_EQ(m[6]["name"], "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(m[7]["pcr"], 4);
  EXPECT_EQ(m[7]["event_type"], "EV_EFI_BOOT_SERVICES_APPLICATION");
  EXPECT_NE(m[7]["name"].get<std::string>().find("HD(1,GPT,5C3A1E2B-7D4F-4A6B-8C9D-0E1F2A3B4C5D"), std::string::npos);
  // The digest is the file's Authenticode digest, as the verification reports it.
  const json verified =
      RunFwsim({"verify", "--json", "--secure-boot", "off", Examples() + "/images/bootx64.efi"}).Json();
  EXPECT_EQ(m[7]["sha256"], verified["images"][0]["digests"]["sha256"]);
  EXPECT_EQ(m[7]["sha384"], verified["images"][0]["digests"]["sha384"]);
  // Ready-to-boot: one separator, four zero bytes, into each of PCRs 0 to 7.
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(m[8 + i]["pcr"], i);
    EXPECT_EQ(m[8 + i]["event_type"], "EV_SEPARATOR");
    EXPECT_EQ(FromHex(m[8 + i]["sha384"]), pcr_test::Hash("sha384", std::vector<uint8_t>(4, 0)));
  }

  const json &pcrs = doc["pcrs"];
  for (const char *bank : {"sha256", "sha384"}) {
    ASSERT_EQ(pcrs[bank].size(), 8u) << bank;
    const size_t size = std::string(bank) == "sha256" ? 32 : 48;
    std::map<unsigned, std::vector<uint8_t>> expected;
    for (unsigned i = 0; i < 8; ++i) expected[i] = std::vector<uint8_t>(size, 0);
    for (const json &e : m) expected[e["pcr"]] = Extend(bank, expected[e["pcr"]], FromHex(e[bank]));
    for (unsigned i = 0; i < 8; ++i)
      EXPECT_EQ(FromHex(pcrs[bank][std::to_string(i)]), expected[i]) << bank << " PCR " << i;
  }
  EXPECT_EQ(doc["tpm"]["kind"], "model");
}

// The same scenario runs once on each TPM, and both PCRs and measurements must match exactly.
TEST(BootMeasured, SwtpmAndTheBuiltInBankGiveTheSamePcrs) {
  const json model = RunFwsim({"boot", Sample(), "--json", "--tpm", "model"}).Json();
  const json swtpm = RunFwsim({"boot", Sample(), "--json", "--tpm", "swtpm"}).Json();
  // Asking for swtpm does not guarantee it: "kind" tells what the run really used. Without this
  // check, a fallback to the built-in bank would compare that bank with itself and pass without
  // testing anything.
  if (swtpm["tpm"]["kind"] != "swtpm") GTEST_SKIP() << "swtpm is not usable here: " << swtpm["tpm"].dump();
  EXPECT_TRUE(swtpm["tpm"]["fallback_reason"].is_null());
  EXPECT_EQ(swtpm["pcrs"], model["pcrs"]);
  EXPECT_EQ(swtpm["measurements"], model["measurements"]);
}

// An outside tool replays the log file, so this checks the binary log format as well as the
// digests in it.
TEST(BootMeasured, Tpm2EventlogReplaysTheLogToThePcrsFwsimReports) {
  if (!HaveTool("tpm2_eventlog")) GTEST_SKIP() << "tpm2-tools is not installed";
  const fwtest::TempDir scratch("boot-measured");
  const std::string log = scratch.path + "/eventlog.bin";
  const fwtest::FwsimRun run = RunFwsim({"boot", Sample(), "--json", "--event-log", log});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string yamlFile = scratch.path + "/eventlog.yaml";
  // Standard error goes into the same file, so the tool's complaints show up in the text printed
  // when the check for the Spec ID event fails.
  ASSERT_EQ(std::system(("tpm2_eventlog " + log + " > " + yamlFile + " 2>&1").c_str()), 0);
  std::stringstream yaml;
  yaml << std::ifstream(yamlFile).rdbuf();
  const std::string text = yaml.str();
  // Every event was read: the Spec ID event and the three measurements.
  EXPECT_NE(text.find("Spec ID Event03"), std::string::npos) << text;
  EXPECT_NE(text.find("EV_EFI_GPT_EVENT"), std::string::npos);
  // Parsing starts at the "pcrs:" section, so that the event list before it cannot be taken for
  // PCR values. The newline in the search ties the match to the start of a line. If the section is
  // missing, find gives npos and substr throws, which fails the test.
  const auto replayed = YamlPcrs(text.substr(text.find("\npcrs:")));
  EXPECT_FALSE(replayed.empty());
  EXPECT_EQ(replayed, FwsimPcrs(run.Json()["pcrs"]));
}

TEST(BootMeasured, Tpm2PcrreadOnTheBootsSwtpmShowsThePcrsFwsimReports) {
  if (!HaveTool("tpm2_pcrread")) GTEST_SKIP() << "tpm2-tools is not installed";
  const fwtest::TempDir scratch("boot-measured");
  const std::string out = scratch.path + "/pcrread.yaml";
  // The command runs against the boot's own swtpm and writes to a file, which keeps its output
  // apart from the JSON that fwsim prints.
  const fwtest::FwsimRun run = RunFwsim({"boot", Sample(), "--json", "--tpm-command",
                                         "tpm2_pcrread sha256:0,1,2,3,4,5,6,7+sha384:0,1,2,3,4,5,6,7 > " + out});
  const json doc = run.Json();
  // This comes before the exit code check because --tpm-command on the built-in bank ends with
  // exit code 1; a machine without a usable swtpm should skip here and not fail.
  if (doc["tpm"]["kind"] != "swtpm") GTEST_SKIP() << "swtpm is not usable here";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::stringstream yaml;
  yaml << std::ifstream(out).rdbuf();
  auto read = YamlPcrs(yaml.str());
  // tpm2_pcrread prints every PCR asked for, also the untouched ones, while FwsimPcrs leaves zeros
  // out, so they are erased before the comparison. The loop steps by the iterator that erase
  // returns, as the erased one is no longer valid.
  for (auto &[bank, values] : read)
    for (auto it = values.begin(); it != values.end();)
      it = it->second.find_first_not_of('0') == std::string::npos ? values.erase(it) : std::next(it);
  EXPECT_FALSE(read.empty()) << yaml.str();
  EXPECT_EQ(read, FwsimPcrs(doc["pcrs"]));
}

TEST(BootMeasured, TpmCommandOnTheBuiltInBankIsNotRunAndSaysSo) {
  // The command "true" would succeed if it were run, so the exit code of 1 can only come from
  // fwsim's own refusal.
  const fwtest::FwsimRun run = RunFwsim({"boot", Sample(), "--json", "--tpm", "model", "--tpm-command", "true"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.Json()["error"]["message"].get<std::string>().find("built-in PCR bank"), std::string::npos);
}

// A scenario with Secure Boot: an unsigned image from the disk is refused
// and recorded; with Secure Boot off it runs and is measured.
std::string SecureBootScenario(const std::string &secureBoot, const std::string &db) {
  return R"j({"platform": {
    "devices": [{"id": "sata", "kind": "block", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"}],
    "measurement": {},
    "secure-boot": {"secure-boot": )j" +
         secureBoot + db + R"j(}},
  "steps": [
    {"step": "load"},
    {"step": "install-protocol", "protocol": "verification-trigger"},
    {"step": "end-of-dxe"},
    {"step": "ready-to-lock"},
    {"step": "request-image", "path": "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI",
     "file": ")j" +
         Examples() + R"j(/images/bootx64.efi"}
  ]})j";
}

TEST(BootSecureBoot, AnUnsignedImageIsRefusedAndTheExecutionTableRecordsIt) {
  const fwtest::TempDir scratch("boot-measured");
  const std::string file = scratch.Write("sb.json", SecureBootScenario("true", ""));
  const fwtest::FwsimRun run = RunFwsim({"boot", file, "--json", "--tpm", "model"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const json doc = run.Json();
  EXPECT_EQ(doc["steps"][4]["status"], "EFI_ACCESS_DENIED");
  ASSERT_TRUE(doc["execution_info"].is_array()) << doc.dump();
  ASSERT_EQ(doc["execution_info"].size(), 1u);
  const json &record = doc["execution_info"][0];
  EXPECT_EQ(record["action"], "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED");
  EXPECT_EQ(record["signature_type"], "EFI_CERT_SHA512_GUID");
  // The record carries the digest the verification computed.
  const json verified = RunFwsim({"verify", "--json", Examples() + "/images/bootx64.efi"}).Json();
  EXPECT_EQ(record["signature"], verified["images"][0]["digests"]["sha512"].get<std::string>().substr(0, 128));
  // A refused image is not measured, and no authority vouched: only the
  // policy the platform measured at start.
  ASSERT_EQ(doc["measurements"].size(), 5u) << doc["measurements"].dump();
  for (const json &e : doc["measurements"]) EXPECT_EQ(e["event_type"], "EV_EFI_VARIABLE_DRIVER_CONFIG");
  EXPECT_TRUE(doc["verified_cert_location"].is_null());
}

TEST(BootSecureBoot, WithSecureBootOffTheImageRunsAndIsMeasured) {
  const fwtest::TempDir scratch("boot-measured");
  const std::string file = scratch.Write("sb.json", SecureBootScenario("false", ""));
  const json doc = RunFwsim({"boot", file, "--json", "--tpm", "model"}).Json();
  EXPECT_EQ(doc["steps"][4]["status"], "EFI_SUCCESS");
  EXPECT_TRUE(doc["execution_info"].is_null() || doc["execution_info"].empty());
  // The policy (SecureBoot holding 0), then the image; nothing verified it, so no authority.
  const json &m = doc["measurements"];
  ASSERT_EQ(m.size(), 6u) << m.dump();
  EXPECT_EQ(m[0]["name"], "SecureBoot");
  EXPECT_EQ(FromHex(m[0]["sha256"]),
            pcr_test::Hash("sha256", pcr_test::VariableData(pcr_test::kGlobalVariable, "SecureBoot", {0})));
  EXPECT_EQ(m[5]["pcr"], 4);
  EXPECT_EQ(m[5]["event_type"], "EV_EFI_BOOT_SERVICES_APPLICATION");
}

TEST(BootSecureBoot, ASignedImageVerifiesAndTheCertificateLocationIsDecoded) {
  if (!HaveTool("sbsign") || !HaveTool("openssl")) GTEST_SKIP() << "needs sbsign and openssl";
  const fwtest::TempDir scratch("boot-measured");
  const std::string d = scratch.path;
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=boot-test-signer -keyout " + d +
                         "/k.pem -out " + d + "/c.pem 2>/dev/null && sbsign --key " + d + "/k.pem --cert " + d +
                         "/c.pem --output " + d + "/signed.efi " + Examples() + "/images/bootx64.efi 2>/dev/null")
                            .c_str()),
            0);
  std::string text = SecureBootScenario("true", ", \"db\": [\"" + d + "/c.pem\"]");
  text.replace(text.find(Examples() + "/images/bootx64.efi"), (Examples() + "/images/bootx64.efi").size(),
               d + "/signed.efi");
  const json doc = RunFwsim({"boot", scratch.Write("sb.json", text), "--json", "--tpm", "model"}).Json();
  EXPECT_EQ(doc["steps"][4]["status"], "EFI_SUCCESS") << doc.dump();
  ASSERT_FALSE(doc["verified_cert_location"].is_null()) << doc.dump();
  const json &at = doc["verified_cert_location"];
  // One X.509 list: its one entry starts after the 28-byte list header.
  EXPECT_EQ(at["offset"], 28);
  EXPECT_EQ(at["entry"], "db list 0 entry 0");
  EXPECT_EQ(at["subject"], "/CN=boot-test-signer");
}

// One scenario that must be refused. The platform text goes between the braces of "platform" and
// has none of its own; the steps text is empty or begins with a comma, because it follows the load
// step directly. The reason is a part of the expected message, not all of it.
struct RefusalCase {
  const char *name;
  std::string platform;  // members of "platform"
  std::string steps;     // after load
  const char *reason;
};

class BootScenarioRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BootScenarioRefusal, IsRefusedWithTheReason) {
  const fwtest::TempDir scratch("boot-measured");
  scratch.Write("garbage.esl", std::string(40, '\x01'));
  scratch.Write("odd.img", std::string(1000, '\0'));
  const std::string file = scratch.Write("s.json", "{\"platform\": {" + GetParam().platform +
                                                       "}, \"steps\": [{\"step\": \"load\"}" + GetParam().steps + "]}");
  const fwtest::FwsimRun run = RunFwsim({"boot", file});
  EXPECT_EQ(run.exitCode, 3) << run.out;
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootScenarioRefusal,
    testing::Values(
        RefusalCase{"MalformedDbFile", R"("secure-boot": {"db": ["garbage.esl"]})", "",
                    "db file garbage.esl refused at offset"},
        RefusalCase{"DiskImageNotWholeBlocks",
                    R"j("devices": [{"id": "d", "kind": "gpt-disk", "path": "PciRoot(0x0)", "image": "odd.img"}])j", "",
                    "not a whole, non-zero number of 512-byte blocks"},
        RefusalCase{"DiskImageMissing",
                    R"j("devices": [{"id": "d", "kind": "gpt-disk", "path": "PciRoot(0x0)", "image": "none.img"}])j",
                    "", "disk image not found"},
        RefusalCase{"LateServiceWithoutMeasurement", R"("status-code": true)",
                    R"(, {"step": "install-protocol", "protocol": "measurement-service"})",
                    "needs a \"measurement\" member"},
        RefusalCase{"ServiceInstalledTwice", R"("measurement": {})",
                    R"(, {"step": "install-protocol", "protocol": "measurement-service"})",
                    "the measurement service is installed already"},
        RefusalCase{"UnknownMeasurementMember", R"("measurement": {"pcd": true})", "", "unknown member \"pcd\""}),
    fwtest::CaseName());

// Exit code 2 marks a wrong command line, as opposed to 3 for a scenario that is refused. The log
// file must not appear, not even empty.
TEST(BootMeasured, EventLogWithoutTheMeasurementServiceIsAUsageError) {
  const fwtest::FwsimRun run = RunFwsim({"boot", Examples() + "/boot-no-halt.json", "--event-log", "/tmp/never.bin"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(fs::exists("/tmp/never.bin"));
}

}  // namespace

namespace {

TEST(VerifyMeasure, AnAllowedApplicationIsMeasuredIntoPcr4OnAFreshTpm) {
  const json doc = RunFwsim({"verify", "--json", "--measure", "--tpm", "model", "--secure-boot", "off",
                             Examples() + "/images/bootx64.efi"})
                       .Json();
  const json &image = doc["images"][0];
  const json &m = image["measurement"];
  // The policy at start, the separators of ready-to-boot, then the image.
  ASSERT_EQ(m["events"].size(), 5u + 8u + 1u) << doc.dump();
  EXPECT_TRUE(m["image_measured"].get<bool>());
  EXPECT_EQ(m["events"][13]["pcr"], 4);
  EXPECT_EQ(m["events"][13]["sha256"], image["digests"]["sha256"]);
  // A fresh TPM: PCR 4 is the separator, then the image's digest.
  const std::vector<uint8_t> separator = pcr_test::Hash("sha256", std::vector<uint8_t>(4, 0));
  EXPECT_EQ(FromHex(m["pcr4"]["sha256"]), pcr_test::Replay("sha256", {separator, FromHex(image["digests"]["sha256"])}));
  // PCR 7: SecureBoot holding 0, the rest absent, the separator; Secure Boot
  // off verifies nothing, so no authority.
  std::vector<uint8_t> pcr7(32, 0);
  pcr7 = Extend("sha256", pcr7,
                pcr_test::Hash("sha256", pcr_test::VariableData(pcr_test::kGlobalVariable, "SecureBoot", {0})));
  for (const char *name : {"PK", "KEK"})
    pcr7 =
        Extend("sha256", pcr7, pcr_test::Hash("sha256", pcr_test::VariableData(pcr_test::kGlobalVariable, name, {})));
  for (const char *name : {"db", "dbx"})
    pcr7 = Extend("sha256", pcr7,
                  pcr_test::Hash("sha256", pcr_test::VariableData(pcr_test::kImageSecurityDatabase, name, {})));
  EXPECT_EQ(FromHex(m["pcr7"]["sha256"]), Extend("sha256", pcr7, separator));
}

TEST(VerifyMeasure, ARefusedImageIsNotMeasured) {
  const json doc =
      RunFwsim({"verify", "--json", "--measure", "--tpm", "model", Examples() + "/images/bootx64.efi"}).Json();
  const json &m = doc["images"][0]["measurement"];
  EXPECT_FALSE(m["image_measured"].get<bool>());
  for (const json &e : m["events"]) EXPECT_NE(e["event_type"], "EV_EFI_BOOT_SERVICES_APPLICATION") << e.dump();
  // PCR 4 holds the separator alone.
  EXPECT_EQ(FromHex(m["pcr4"]["sha256"]),
            pcr_test::Replay("sha256", {pcr_test::Hash("sha256", std::vector<uint8_t>(4, 0))}));
}

}  // namespace
