// Cross-checks against tools no one here wrote: tpm2_eventlog parses the
// event log and replays the TPM's PCRs; pesign's image hash is the digest
// the service measured.
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "platform/core/Text.h"
#include "support/TpmYaml.h"
#include "support/Capture.h"
#include "platform/measure/TpmSwtpm.h"
#include "warden_measure/MeasureFixture.h"

namespace warden_measure {
namespace {

// Runs a measured boot on the TPM that OpenTpm() hands back and checks the result with outside
// command-line tools. SetUp() puts a second service over that TPM, MeasuredBoot() takes three
// measurements, and a test then writes what a tool needs into the scratch directory, runs the tool
// through a shell and compares its text with the PCRs or the recorded digest. Hex from both sides
// is turned to lower case first, so letter case can't cause a mismatch. A test must call
// MeasuredBoot() before it reads the log or the measurements.
std::string Shell(const std::string &command) { return fwtest::CaptureCommand(command); }

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A boot on a real swtpm when there is one: a disk's table, an outside
// application and a firmware application.
class Peers : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    // A skip in the base SetUp() returns only from that function, so it has to be looked for here
    // before a TPM is opened.
    if (IsSkipped()) return;
    platform::dxe::OpenedTpm opened = platform::dxe::OpenTpm(platform::dxe::TpmChoice::Swtpm);
    real = std::move(opened.tpm);
    serviceOnReal = std::make_unique<platform::dxe::MeasurementServiceModel>(p, *real);
    // Boot() would otherwise install the base fixture's service as well, next to the one over this
    // TPM.
    installService = false;
  }
  void MeasuredBoot() {
    ASSERT_EQ(serviceOnReal->Install(), EFI_SUCCESS);
    Area(test_support::TestGuid(1), 0xFF000000, 0x100000, true);
    InstalledVolume(test_support::TestGuid(1));
    Disk(SataDisk());
    Boot();
    ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
    ASSERT_EQ(Request(FvFilePath(test_support::TestGuid(1))), EFI_SUCCESS);
    ASSERT_EQ(serviceOnReal->Measurements().size(), 3u);
  }
  // Declared ahead of serviceOnReal, which is built on it, so it is destroyed after the service.
  std::unique_ptr<platform::dxe::Tpm> real;
  std::unique_ptr<platform::dxe::MeasurementServiceModel> serviceOnReal;
};

TEST_F(Peers, Tpm2EventlogParsesTheLogAndReplaysTheTpmsPcrs) {
  if (!HaveTool("tpm2_eventlog")) GTEST_SKIP() << "tpm2-tools is not installed";
  MeasuredBoot();
  const std::string log = scratch.path + "/eventlog.bin";
  std::string error;
  ASSERT_TRUE(serviceOnReal->Log().WriteFile(log, &error)) << error;
  // The log holds no EV_NO_ACTION record after the Spec ID event, so
  // tpm2-tools 5.4's replay is compared as it stands.
  const std::string yaml = Shell("tpm2_eventlog " + log + " 2>&1; echo exit=$?");
  ASSERT_NE(yaml.find("exit=0"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("WARN"), std::string::npos) << yaml;
  const auto replayed = fwtest::YamlPcrs(yaml.substr(yaml.find("\npcrs:")));
  for (unsigned pcr : {4u, 5u}) {
    platform::dxe::PcrValue v;
    ASSERT_TRUE(real->Read(pcr, &v)) << real->Error();
    EXPECT_EQ(replayed.at("sha256").at(std::to_string(pcr)), Lower(platform::HexBytes(v.sha256.data(), 32)))
        << "PCR " << pcr << " on " << real->Kind();
    EXPECT_EQ(replayed.at("sha384").at(std::to_string(pcr)), Lower(platform::HexBytes(v.sha384.data(), 48)))
        << "PCR " << pcr;
  }
}

TEST_F(Peers, ApplicationDigestEqualsPesignsHash) {
  if (!HaveTool("pesign")) GTEST_SKIP() << "pesign is not installed";
  MeasuredBoot();
  const std::string file = scratch.path + "/app.efi";
  // The temporary stream is closed at the end of this statement, so pesign reads a complete file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
  const std::string out = Shell("pesign -h -i " + file + " 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("hash: ([0-9a-fA-F]{64})"))) << out;
  // The disk's table is measured ahead of the application on it, which puts the application at
  // index 1.
  const auto &app = serviceOnReal->Measurements()[1];
  ASSERT_EQ(app.eventType, platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION);
  EXPECT_EQ(Lower(platform::HexBytes(app.sha256.data(), 32)), Lower(m[1]));
  EXPECT_EQ(app.sha256, [&] {
    platform::dxe::Sha256Digest d{};
    const auto v = test_support::AuthenticodeDigest(image, "sha256");
    std::copy(v.begin(), v.end(), d.begin());
    return d;
  }());
}

}  // namespace
}  // namespace warden_measure
