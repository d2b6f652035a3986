// fwsim pcr predict, run as a person would, against what the TCG PC Client
// profile has a machine measure (computed here with OpenSSL from the
// variable files and the signed files), against tpm2_eventlog's reading and
// replay of the event logs it writes, and for its speed beside fwsim verify.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "PcrFixture.h"
#include "support/Capture.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"
#include "support/PeImageBuilder.h"
#include "support/TempDir.h"

namespace pcr_test {
namespace {

using nlohmann::json;

class PcrPredict : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingTool(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  }
  static const Machine &M() { return TheMachine(); }

  // The prediction's PCR of bank against the expected value.
  static void ExpectPcr(const json &pcrs, const std::string &bank, const char *pcr, const Bytes &expected) {
    EXPECT_EQ(FromHex(pcrs.at(bank).at(pcr).get<std::string>()), expected) << bank << " PCR " << pcr;
  }
};

TEST_F(PcrPredict, Pcr7AndPcr4AreWhatTheVariablesAndTheSignedFilesGive) {
  const json doc = Predict({});
  ASSERT_TRUE(doc.contains("pcrs")) << doc.dump();
  // Two files by the signer's db entry, the third by the other's: each entry
  // is measured once, when it first vouches.
  for (const char *bank : {"sha256", "sha384"}) {
    ExpectPcr(doc["pcrs"], bank, "7", ExpectedPcr7(bank, M().dbxBytes, {M().signerEntry, M().otherEntry}));
    ExpectPcr(doc["pcrs"], bank, "4", ExpectedPcr4(bank, M().chain));
  }
  EXPECT_EQ(doc["pcrs"]["sha256"].size(), 2u);
  EXPECT_TRUE(doc["stopped_at"].is_null());
  for (const json &f : doc["chain"]) EXPECT_TRUE(f["allowed"].get<bool>()) << f.dump();
}

TEST_F(PcrPredict, TheOrderOfTheChainDecidesWhereEachAuthorityComes) {
  // The other's file first: its entry is measured before the signer's.
  const std::vector<std::string> chain = {M().chain[2], M().chain[0]};
  const json doc = Predict({}, nullptr, chain);
  ExpectPcr(doc["pcrs"], "sha256", "7", ExpectedPcr7("sha256", M().dbxBytes, {M().otherEntry, M().signerEntry}));
  ExpectPcr(doc["pcrs"], "sha256", "4", ExpectedPcr4("sha256", chain));
}

TEST_F(PcrPredict, Tpm2EventlogNamesEveryVariableAndReplaysToThePrediction) {
  if (!HaveTool("tpm2_eventlog")) GTEST_SKIP() << "tpm2-tools is not installed";
  const std::string log = M().dir + "/predict.bin";
  const json doc = Predict({"--event-log", log});
  ASSERT_EQ(doc["event_log"], log);
  const std::string yaml = fwtest::CaptureCommand("tpm2_eventlog " + log + " 2>&1; echo exit=$?");
  ASSERT_NE(yaml.find("exit=0"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("WARN"), std::string::npos) << yaml;
  for (const char *name : {"SecureBoot", "PK", "KEK", "db", "dbx"})
    EXPECT_NE(yaml.find("UnicodeName: " + std::string(name) + "\n"), std::string::npos) << name;
  // The dbx event carries the whole variable: 200 entries of 48 bytes and the list header.
  EXPECT_NE(yaml.find("VariableDataLength: " + std::to_string(M().dbxBytes.size())), std::string::npos);
  size_t authorities = 0;
  for (size_t at = yaml.find("EV_EFI_VARIABLE_AUTHORITY"); at != std::string::npos;
       at = yaml.find("EV_EFI_VARIABLE_AUTHORITY", at + 1))
    ++authorities;
  EXPECT_EQ(authorities, 2u);
  const auto replayed = YamlPcrs(yaml.substr(yaml.find("\npcrs:")));
  for (const char *bank : {"sha256", "sha384"})
    for (const char *pcr : {"4", "7"})
      EXPECT_EQ(replayed.at(bank).at(pcr), Lower(doc["pcrs"][bank][pcr].get<std::string>())) << bank << " PCR " << pcr;
}

TEST_F(PcrPredict, ARevokingUpdateStopsTheChainAfterItAndBothLogsReplay) {
  // The update revokes the second file by its SHA-256 digest.
  const Bytes digest = test_support::AuthenticodeDigest(ReadFile(M().chain[1]), "sha256");
  Bytes entry = FromHex("0f0e0d0c0b0a09080706050403020100");
  entry.insert(entry.end(), digest.begin(), digest.end());
  const Bytes update = SignatureList(kCertSha256, {entry});
  const std::string auth = DbxAuth("revoke-grub", update, true);
  const std::string log = M().dir + "/update.log";
  int exit = -1;
  const json doc = Predict({"--dbx-update", auth, "--event-log", log}, &exit);
  EXPECT_EQ(exit, 1);
  ASSERT_TRUE(doc.contains("after")) << doc.dump();
  EXPECT_NE(
      doc["error"]["message"].get<std::string>().find("after the dbx update the firmware refuses " + M().chain[1]),
      std::string::npos)
      << doc["error"].dump();
  EXPECT_TRUE(doc["before"]["stopped_at"].is_null());
  EXPECT_EQ(doc["after"]["stopped_at"], M().chain[1]);
  EXPECT_EQ(doc["after"]["chain"][1]["status"], "EFI_ACCESS_DENIED");
  EXPECT_TRUE(doc["after"]["chain"][2]["status"].is_null());
  EXPECT_EQ(doc["dbx_update"]["write"], "append");
  EXPECT_EQ(doc["dbx_update"]["added"], 1);

  // An append joins the list of the same type and entry size: one list, the new entry last.
  std::vector<Bytes> entries = M().dbxEntries;
  entries.push_back(entry);
  const Bytes merged = SignatureList(kCertSha256, entries);
  for (const char *bank : {"sha256", "sha384"}) {
    ExpectPcr(doc["before"]["pcrs"], bank, "7", ExpectedPcr7(bank, M().dbxBytes, {M().signerEntry, M().otherEntry}));
    // After: the new dbx, and only the first file ran (its authority, its digest).
    ExpectPcr(doc["after"]["pcrs"], bank, "7", ExpectedPcr7(bank, merged, {M().signerEntry}));
    ExpectPcr(doc["after"]["pcrs"], bank, "4", ExpectedPcr4(bank, {M().chain[0]}));
  }
  if (!HaveTool("tpm2_eventlog")) return;
  for (const char *state : {"before", "after"}) {
    const std::string file = M().dir + "/update." + state + ".log";
    ASSERT_EQ(doc[state]["event_log"], file);
    const std::string yaml = fwtest::CaptureCommand("tpm2_eventlog " + file + " 2>&1");
    const auto replayed = YamlPcrs(yaml.substr(yaml.find("\npcrs:")));
    for (const char *pcr : {"4", "7"})
      EXPECT_EQ(replayed.at("sha384").at(pcr), Lower(doc[state]["pcrs"]["sha384"][pcr].get<std::string>())) << state;
  }
}

// How the update reaches dbx decides what dbx holds after it.
struct UpdateCase {
  const char *name;
  bool signedAsAppend;                         // sign-efi-sig-list -a
  std::optional<uint32_t> efivarfsAttributes;  // written as efivarfs would take it
  const char *write;
};

class PcrPredictUpdate : public PcrPredict, public testing::WithParamInterface<UpdateCase> {};

TEST_P(PcrPredictUpdate, DbxAfterIsTheMergeOrTheReplacement) {
  const UpdateCase &c = GetParam();
  Bytes fresh = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const Bytes digest = Hash("sha256", Bytes{'n', 'e', 'w'});
  fresh.insert(fresh.end(), digest.begin(), digest.end());
  // One entry dbx holds already and one it does not.
  const Bytes update = SignatureList(kCertSha256, {M().dbxEntries[7], fresh});
  std::string auth = DbxAuth(std::string("update-") + c.name, update, c.signedAsAppend);
  if (c.efivarfsAttributes) {
    Bytes written;
    for (int i = 0; i < 4; ++i) written.push_back(static_cast<uint8_t>(*c.efivarfsAttributes >> (8 * i)));
    const Bytes body = ReadFile(auth);
    written.insert(written.end(), body.begin(), body.end());
    auth = WriteFile(auth + ".efivarfs", written);
  }
  const json doc = Predict({"--dbx-update", auth});
  ASSERT_TRUE(doc.contains("after")) << doc.dump();
  EXPECT_EQ(doc["dbx_update"]["write"], c.write);
  Bytes after;
  if (std::string(c.write) == "append") {
    EXPECT_EQ(doc["dbx_update"]["added"], 1);
    EXPECT_EQ(doc["dbx_update"]["already_present"], 1);
    // The entry dbx holds already is left out; the new one joins dbx's own list.
    std::vector<Bytes> entries = M().dbxEntries;
    entries.push_back(fresh);
    after = SignatureList(kCertSha256, entries);
  } else {
    // A replacement: dbx becomes the update; of its two entries one is new.
    EXPECT_EQ(doc["dbx_update"]["added"], 1);
    EXPECT_EQ(doc["dbx_update"]["already_present"], 1);
    after = update;
  }
  ExpectPcr(doc["after"]["pcrs"], "sha256", "7", ExpectedPcr7("sha256", after, {M().signerEntry, M().otherEntry}));
  ExpectPcr(doc["after"]["pcrs"], "sha256", "4", ExpectedPcr4("sha256", M().chain));
  EXPECT_EQ(doc["before"]["pcrs"]["sha256"]["4"], doc["after"]["pcrs"]["sha256"]["4"]);
}

INSTANTIATE_TEST_SUITE_P(Forms, PcrPredictUpdate,
                         testing::Values(UpdateCase{"auth_file", true, std::nullopt, "append"},
                                         UpdateCase{"efivarfs_append", true, 0x67u, "append"},
                                         UpdateCase{"efivarfs_without_append", false, 0x27u, "replace"}),
                         fwtest::CaseName());

TEST_F(PcrPredict, AFileRefusedBeforeAnyUpdateStopsTheChainAndSaysSo) {
  // The unsigned build of the second file: no db entry vouches for it.
  const std::vector<std::string> chain = {M().chain[0], M().chain[1] + ".unsigned", M().chain[2]};
  int exit = -1;
  const json doc = Predict({}, &exit, chain);
  EXPECT_EQ(exit, 1);
  EXPECT_EQ(doc["stopped_at"], chain[1]);
  EXPECT_NE(doc["error"]["message"].get<std::string>().find("refuses " + chain[1]), std::string::npos);
  ExpectPcr(doc["pcrs"], "sha256", "7", ExpectedPcr7("sha256", M().dbxBytes, {M().signerEntry}));
  ExpectPcr(doc["pcrs"], "sha256", "4", ExpectedPcr4("sha256", {chain[0]}));
}

TEST_F(PcrPredict, TheTextNamesEachPcrOfEachBankAndTheLogs) {
  const std::string log = M().dir + "/text.bin";
  const fwtest::FwsimRun run = fwtest::RunFwsim({"pcr", "predict", "--pk", M().pk, "--kek", M().kek, "--db", M().db,
                                                 "--dbx", M().dbx, "--event-log", log, M().chain[0]});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = Predict({}, nullptr, {M().chain[0]});
  for (const char *bank : {"sha256", "sha384"})
    for (const char *pcr : {"4", "7"})
      EXPECT_NE(run.out.find("PCR " + std::string(pcr) + " " + bank + " " + doc["pcrs"][bank][pcr].get<std::string>()),
                std::string::npos)
          << run.out;
  EXPECT_NE(run.out.find("event log written to " + log), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(log));
}

struct RefusalCase {
  const char *name;
  std::vector<std::string> args;  // after "pcr"; "@x" is TheMachine()'s file x or a scratch file
  int exit;
  const char *says;
};

class PcrPredictRefusal : public PcrPredict, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PcrPredictRefusal, IsRefusedWithTheReason) {
  const fwtest::TempDir scratch("pcr-refusal");
  const std::map<std::string, std::string> files = {
      {"@pk", M().pk},
      {"@kek", M().kek},
      {"@db", M().db},
      {"@dbx", M().dbx},
      {"@file", M().chain[0]},
      {"@garbage", scratch.Write("garbage.esl", std::string(40, '\x01'))},
      {"@empty", scratch.Write("empty.efi", "")},
      {"@missing", scratch.path + "/missing.efi"},
      // Its directory is a file.
      {"@unwritable", scratch.Write("plain", "") + "/x.bin"},
  };
  std::vector<std::string> args = {"pcr"};
  for (const std::string &a : GetParam().args) args.push_back(files.count(a) != 0 ? files.at(a) : a);
  const fwtest::FwsimRun run = fwtest::RunFwsim(args);
  EXPECT_EQ(run.exitCode, GetParam().exit) << run.out << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcrPredictRefusal,
    testing::Values(
        RefusalCase{"no_predict", {}, 2, "A subcommand is required"},
        RefusalCase{
            "no_pk", {"predict", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx", "@file"}, 2, "--pk is required"},
        RefusalCase{"no_file",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx"},
                    2,
                    "EFIFILE is required"},
        RefusalCase{"malformed_db",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@garbage", "--dbx", "@dbx", "@file"},
                    3,
                    "--db "},
        RefusalCase{"update_not_auth",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx", "--dbx-update", "@dbx",
                     "@file"},
                    3,
                    "not an .auth file"},
        RefusalCase{"empty_efi_file",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx", "@empty"},
                    3,
                    "empty file"},
        RefusalCase{"missing_efi_file",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx", "@missing"},
                    3,
                    "missing.efi"},
        RefusalCase{"unwritable_log",
                    {"predict", "--pk", "@pk", "--kek", "@kek", "--db", "@db", "--dbx", "@dbx", "--event-log",
                     "@unwritable", "@file"},
                    3,
                    "the event log cannot be written"}),
    fwtest::CaseName());

double Seconds(const std::vector<std::string> &args, fwtest::FwsimRun *run) {
  const auto start = std::chrono::steady_clock::now();
  *run = fwtest::RunFwsim(args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(PcrPredict, ThreeRealSizeFilesAndA200EntryDbxArePredictedWellUnderASecond) {
  const std::vector<std::string> common = {"--db", M().db, "--dbx", M().dbx};
  std::vector<std::string> predict = {"pcr", "predict", "--pk", M().pk, "--kek", M().kek};
  predict.insert(predict.end(), common.begin(), common.end());
  predict.insert(predict.end(), M().chain.begin(), M().chain.end());
  std::vector<std::string> verify = {"verify", "-j", "1"};
  verify.insert(verify.end(), common.begin(), common.end());
  verify.insert(verify.end(), M().chain.begin(), M().chain.end());
  fwtest::FwsimRun run;
  // The best of three of each, so one slow moment of a shared machine does not decide.
  double predictSeconds = 1e9, verifySeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    predictSeconds = std::min(predictSeconds, Seconds(predict, &run));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    verifySeconds = std::min(verifySeconds, Seconds(verify, &run));
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  RecordProperty("predict_seconds", std::to_string(predictSeconds));
  RecordProperty("verify_seconds", std::to_string(verifySeconds));
  std::cout << "pcr predict " << predictSeconds << " s, verify -j 1 " << verifySeconds << " s, ratio "
            << predictSeconds / verifySeconds << "\n";
  EXPECT_LT(predictSeconds, 1.0);
}

}  // namespace
}  // namespace pcr_test
