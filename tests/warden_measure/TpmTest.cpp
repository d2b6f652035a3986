// The two TPMs behind the measurement service agree, and the swtpm one is a
// real TPM that tpm2-tools read.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core/Text.h"
#include "support/Capture.h"
#include "platform/measure/TpmSwtpm.h"
#include "warden_measure/MeasureFixture.h"

namespace warden_measure {
namespace {

using platform::dxe::PcrValue;
using platform::dxe::Sha256Digest;
using platform::dxe::Sha384Digest;

// Feeds the same sample digests to a swtpm process and to the built-in bank and compares the PCRs
// they end with, then has tpm2_pcrread read the swtpm on its own. ExtendSample() drives either one
// through the Tpm interface, and StartSwtpm() hands the test sole ownership, so the TPM goes away
// with the pointer. The last test hides swtpm from the search path and expects OpenTpm() to give
// the built-in bank and a reason.
std::string Shell(const std::string &command) { return fwtest::CaptureCommand(command); }

// Digest bytes depend on PCR and round: PCR 5 in round 2 gets 5 * 16 + 2 = 82 for SHA-256 and 83
// for SHA-384, and the largest, 7 * 16 + 2 + 1 = 115, still fits a byte. An extend hashes the old
// value together with the new digest, so three different rounds also check the order.
void ExtendSample(platform::dxe::Tpm &tpm) {
  for (unsigned round = 0; round < 3; ++round)
    for (unsigned pcr : {0u, 2u, 4u, 5u, 7u}) {
      Sha256Digest a{};
      Sha384Digest b{};
      a.fill(static_cast<uint8_t>(pcr * 16 + round));
      b.fill(static_cast<uint8_t>(pcr * 16 + round + 1));
      ASSERT_TRUE(tpm.Extend(pcr, a, b)) << tpm.Error();
    }
}

std::unique_ptr<platform::dxe::SwtpmTpm> StartSwtpm() {
  std::string why;
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed start comes back as
  // null and callers must assert on the pointer.
  auto tpm = platform::dxe::SwtpmTpm::Start(&why);
  EXPECT_TRUE(tpm) << why;
  return tpm;
}

class Tpms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::dxe::FindSwtpm().empty()) GTEST_SKIP() << "swtpm is not installed";
  }
};

TEST_F(Tpms, SwtpmAndBuiltInBankGiveTheSamePcrs) {
  auto swtpm = StartSwtpm();
  ASSERT_TRUE(swtpm);
  auto model = platform::dxe::MakeModelTpm();
  ExtendSample(*swtpm);
  ExtendSample(*model);
  for (unsigned pcr = 0; pcr < 8; ++pcr) {
    PcrValue a, b;
    ASSERT_TRUE(swtpm->Read(pcr, &a)) << swtpm->Error();
    ASSERT_TRUE(model->Read(pcr, &b));
    EXPECT_EQ(a.sha256, b.sha256) << "PCR " << pcr;
    EXPECT_EQ(a.sha384, b.sha384) << "PCR " << pcr;
  }
  PcrValue untouched;
  // ExtendSample() leaves PCR 1 out, so it still holds its all-zero start value.
  ASSERT_TRUE(model->Read(1, &untouched));
  EXPECT_EQ(untouched.sha256, Sha256Digest{});
}

TEST_F(Tpms, Tpm2PcrreadShowsWhatTheModelReports) {
  if (!HaveTool("tpm2_pcrread")) GTEST_SKIP() << "tpm2-tools is not installed";
  auto swtpm = StartSwtpm();
  ASSERT_TRUE(swtpm);
  ExtendSample(*swtpm);
  const std::string out = Shell("tpm2_pcrread -T '" + swtpm->TctiConfig() + "' sha256:4,5+sha384:4 2>&1");
  PcrValue four, five;
  ASSERT_TRUE(swtpm->Read(4, &four));
  ASSERT_TRUE(swtpm->Read(5, &five));
  // tpm2_pcrread prints "  4 : 0xHEX" per PCR, upper-case hex.
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  EXPECT_NE(out.find("4 : 0x" + upper(platform::HexBytes(four.sha256.data(), 32))), std::string::npos) << out;
  EXPECT_NE(out.find("5 : 0x" + upper(platform::HexBytes(five.sha256.data(), 32))), std::string::npos) << out;
  EXPECT_NE(out.find("4 : 0x" + upper(platform::HexBytes(four.sha384.data(), 48))), std::string::npos) << out;
}

TEST_F(Tpms, StoppedTpmNoLongerAnswers) {
  std::string config;
  {
    auto swtpm = StartSwtpm();
    ASSERT_TRUE(swtpm);
    config = swtpm->TctiConfig();
  }
  if (!HaveTool("tpm2_pcrread")) return;
  // The timeout bounds a tool that keeps waiting for the stopped TPM. It exits non-zero when it
  // fires, so a hang also counts as no answer.
  const std::string out = Shell("timeout 10 tpm2_pcrread -T '" + config + "' sha256:0 >/dev/null 2>&1; echo $?");
  EXPECT_NE(out, "0\n") << "the swtpm of a finished boot still answers";
}

TEST(TpmFallback, MissingSwtpmFallsBackToTheBuiltInBankAndSaysSo) {
  const char *old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", "/nonexistent", 1);
  platform::dxe::OpenedTpm opened = platform::dxe::OpenTpm(platform::dxe::TpmChoice::Swtpm);
  // Restored ahead of the assertions, since a failing ASSERT_TRUE returns at once and would leave
  // later tests with the wrong PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened.tpm);
  EXPECT_EQ(opened.tpm->Kind(), "model");
  EXPECT_NE(opened.fallbackReason.find("swtpm is not installed"), std::string::npos) << opened.fallbackReason;
}

}  // namespace
}  // namespace warden_measure
