// A chain of signed applications booted with Warden verifying: on the
// built-in bank (the prediction) and on a real TPM 2.0 (swtpm), whose PCRs
// tpm2_pcrread reads and whose event log tpm2_eventlog replays. Keys by
// openssl, signatures by sbsign.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "platform/core/Text.h"
#include "platform/measure/ChainBoot.h"
#include "support/TpmYaml.h"
#include "support/Capture.h"
#include "warden_measure/MeasureFixture.h"

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace warden_measure {
namespace {

using platform::dxe::ChainBootResult;

Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <size_t N>
std::string Hex(const std::array<uint8_t, N> &d) {
  return Lower(platform::HexBytes(d.data(), d.size()));
}

class ChainBoot : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"openssl", "sbsign"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::string d = scratch.path;
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=chain-signer -keyout " + d +
                           "/k.pem -out " + d + "/c.pem 2>/dev/null && openssl x509 -in " + d +
                           "/c.pem -outform DER -out " + d + "/c.der")
                              .c_str()),
              0);
    // db: one X.509 list, its entry the owner GUID and the DER certificate.
    entry = Bytes(16, 0x5C);
    const Bytes der = ReadAll(d + "/c.der");
    entry.insert(entry.end(), der.begin(), der.end());
    EFI_SIGNATURE_LIST header{gEfiCertX509Guid, static_cast<UINT32>(28 + entry.size()), 0,
                              static_cast<UINT32>(entry.size())};
    db.assign(reinterpret_cast<const uint8_t *>(&header), reinterpret_cast<const uint8_t *>(&header) + 28);
    db.insert(db.end(), entry.begin(), entry.end());
    variables.databases.AddLists(platform::dxe::SecureBootDatabase::Db, db);
    variables.databases.SetSecureBoot(1);
    variables.pk = Bytes{'p', 'k'};  // measured, never parsed
    variables.kek = Bytes{'k', 'e', 'k'};
    for (uint8_t fill : {0x31, 0x32}) chain.push_back({"\\EFI\\BOOT\\A" + std::to_string(fill) + ".EFI", Signed(fill)});
  }

  Bytes Signed(uint8_t fill) {
    const std::string in = scratch.path + "/in" + std::to_string(fill) + ".efi";
    const std::string out = scratch.path + "/out" + std::to_string(fill) + ".efi";
    const Bytes image =
        WithSubsystem(test_support::PeImageBuilder().AddSection(0x2000, fill).AddSection(0x200, 0x22).Build(), 10);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
    EXPECT_EQ(std::system(("sbsign --key " + scratch.path + "/k.pem --cert " + scratch.path + "/c.pem --output " + out +
                           " " + in + " >/dev/null 2>&1")
                              .c_str()),
              0);
    return ReadAll(out);
  }

  fwtest::TempDir scratch{"chain-boot"};
  Bytes entry, db;
  platform::dxe::ChainVariables variables;
  std::vector<platform::dxe::ChainFile> chain;
};

TEST_F(ChainBoot, TheEventsComeInTheOrderAMachineMeasuresThem) {
  const ChainBootResult r = platform::dxe::BootChain(variables, chain);
  ASSERT_EQ(r.statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS}));
  EXPECT_FALSE(r.stoppedAt);
  std::vector<std::pair<unsigned, uint32_t>> seen;
  for (const auto &m : r.measurements) seen.emplace_back(m.pcr, m.eventType);
  std::vector<std::pair<unsigned, uint32_t>> expected(5, {7, platform::dxe::EV_EFI_VARIABLE_DRIVER_CONFIG});
  for (unsigned i = 0; i < 8; ++i) expected.emplace_back(i, platform::dxe::EV_SEPARATOR);
  // One authority for both images: the same db entry vouched for each.
  expected.emplace_back(7, platform::dxe::EV_EFI_VARIABLE_AUTHORITY);
  expected.emplace_back(4, platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION);
  expected.emplace_back(4, platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION);
  EXPECT_EQ(seen, expected);
  // The authority's data names db and carries the entry whole.
  const Bytes &authority = r.log.Events()[13].data;
  ASSERT_GE(authority.size(), entry.size());
  EXPECT_EQ(Bytes(authority.end() - static_cast<ptrdiff_t>(entry.size()), authority.end()), entry);
  EXPECT_EQ(r.tpmKind, "model");
}

TEST_F(ChainBoot, ARefusedFileStopsTheChainAndNothingAfterItIsMeasured) {
  chain.insert(chain.begin() + 1,
               platform::dxe::ChainFile{"\\EFI\\BOOT\\UNSIGNED.EFI", Application()});  // no db entry vouches for it
  const ChainBootResult r = platform::dxe::BootChain(variables, chain);
  ASSERT_EQ(r.statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_ACCESS_DENIED}));
  EXPECT_EQ(r.stoppedAt, 1u);
  size_t applications = 0;
  for (const auto &m : r.measurements) applications += m.eventType == platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION;
  EXPECT_EQ(applications, 1u);
}

TEST_F(ChainBoot, SwtpmReadByTpm2PcrreadEqualsThePrediction) {
  if (!HaveTool("tpm2_pcrread")) GTEST_SKIP() << "tpm2-tools is not installed";
  const ChainBootResult predicted = platform::dxe::BootChain(variables, chain);
  std::string read;
  platform::dxe::ChainBootOptions options;
  options.tpm = platform::dxe::TpmChoice::Swtpm;
  options.inspect = [&](platform::dxe::MeasuredBoot &m) {
    const std::string tcti = m.TctiConfig();
    if (tcti.empty()) return;
    m.ReleaseTpm();
    read = fwtest::CaptureCommand("tpm2_pcrread -T '" + tcti + "' sha256:4,7+sha384:4,7 2>&1");
  };
  const ChainBootResult onSwtpm = platform::dxe::BootChain(variables, chain, options);
  if (onSwtpm.tpmKind != "swtpm") GTEST_SKIP() << "swtpm is not usable here: " << onSwtpm.fallbackReason;
  const auto pcrs = fwtest::YamlPcrs(read);
  ASSERT_FALSE(pcrs.empty()) << read;
  for (unsigned pcr : {4u, 7u}) {
    EXPECT_EQ(pcrs.at("sha256").at(std::to_string(pcr)), Hex(predicted.pcrs[pcr].sha256)) << "PCR " << pcr;
    EXPECT_EQ(pcrs.at("sha384").at(std::to_string(pcr)), Hex(predicted.pcrs[pcr].sha384)) << "PCR " << pcr;
  }
}

TEST_F(ChainBoot, Tpm2EventlogReplaysTheSwtpmLogToItsPcrs) {
  if (!HaveTool("tpm2_eventlog")) GTEST_SKIP() << "tpm2-tools is not installed";
  platform::dxe::ChainBootOptions options;
  options.tpm = platform::dxe::TpmChoice::Swtpm;
  const ChainBootResult r = platform::dxe::BootChain(variables, chain, options);
  if (r.tpmKind != "swtpm") GTEST_SKIP() << "swtpm is not usable here: " << r.fallbackReason;
  const std::string log = scratch.path + "/chain.bin";
  std::string error;
  ASSERT_TRUE(r.log.WriteFile(log, &error)) << error;
  const std::string yaml = fwtest::CaptureCommand("tpm2_eventlog " + log + " 2>&1; echo exit=$?");
  ASSERT_NE(yaml.find("exit=0"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("WARN"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("UnicodeName: KEK"), std::string::npos);
  const auto replayed = fwtest::YamlPcrs(yaml.substr(yaml.find("\npcrs:")));
  for (unsigned pcr : {0u, 4u, 7u}) {
    EXPECT_EQ(replayed.at("sha256").at(std::to_string(pcr)), Hex(r.pcrs[pcr].sha256)) << "PCR " << pcr;
    EXPECT_EQ(replayed.at("sha384").at(std::to_string(pcr)), Hex(r.pcrs[pcr].sha384)) << "PCR " << pcr;
  }
}

}  // namespace
}  // namespace warden_measure
