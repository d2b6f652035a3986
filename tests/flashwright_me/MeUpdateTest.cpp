// The ME part of an update, end to end through the loaded driver.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

extern "C" {
#include "board/ResetTrigger.h"
}
#include "flashwright_me/MeFixture.h"
#include "support/CaseName.h"

namespace metest {
namespace {

using fwtest::PrintTo;

using fwtest::BuildMeImage;
using fwtest::MeFileForm;
using fwtest::MeSpecAt;

// Each test wraps an ME image at kNewer or kRunning versions in a full update image, hands it to
// Run, and judges the result from two sides. The Outcome gives the return code, the sampled
// PendingUnits values and the blocks written, while me_, the simulated ME, gives the requests,
// transfers and partition versions it ended up with. Faults and status values must be set on me_
// before Run, since Run carries out the whole update. TriggerReset comes after it and tells
// whether the update armed a reset.
void ExpectVersions(const pb::ManagementEngine &me, const pb::MeVersion &version) {
  for (const auto &p : me.State().partitions) EXPECT_EQ(pb::VersionText(p.version), pb::VersionText(version)) << p.name;
}

// Checks the samples as well as the final value, so a counter that dipped below 0 and recovered
// still fails. The values are signed, so taking off more than was counted shows as a negative
// number.
void ExpectCounterSound(const Outcome &o) {
  for (int32_t v : o.pendingSeen) EXPECT_GE(v, 0);
  EXPECT_GE(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, NewerImageLeavesTheMeAtTheNewVersionsAndArmsItsReset) {
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_EQ(o.pendingAfterValidate, 3024 + kMeUnits);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  ExpectCounterSound(o);
  ExpectVersions(me_, kNewer);
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  EXPECT_TRUE(me_.EndReplyRead());
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
  // The required partitions first, then the ones the ME reported, in its order.
  EXPECT_EQ(SentPartitions(me_),
            (std::vector<std::string>{"FTPR", "NFTP", "RBEP", "FTPR", "NFTP", "RBEP", "PMCP", "LOCL", "WCOD", "ISHC"}));
  EXPECT_GT(o.blocksWritten, 0u);
  // The ME's percentage moved the counter down from its share to 0.
  EXPECT_TRUE(std::is_sorted(o.pendingSeen.rbegin(), o.pendingSeen.rend()));
  EXPECT_EQ(o.pendingSeen.back(), 0);

  ASSERT_TRUE(TriggerReset());
  EXPECT_EQ(Result().resetType, EfiResetPlatformSpecific);
  ASSERT_EQ(Result().resetData.size(), PCH_RESET_DATA_SIZE);
  EXPECT_EQ(std::memcmp(Result().resetData.data(), u"PCH_RESET", PCH_RESET_STRING_BYTES), 0);
  EXPECT_EQ(std::memcmp(Result().resetData.data() + PCH_RESET_STRING_BYTES, &gPchResetTypeGuid, 16), 0);
}

TEST_F(MeTest, EqualVersionsSendNothingAndArmNoReset) {
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kRunning))));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_FALSE(Sent(me_, "fwu start"));
  EXPECT_TRUE(me_.Transfers().empty());
  // The ME's share comes off even though nothing was transferred; otherwise the caller's progress
  // would stop short of the end.
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  EXPECT_FALSE(TriggerReset());
}

TEST_F(MeTest, NoResetIsArmedWhenTheMeDoesNotAskForOne) {
  // The transfer itself still succeeds and the versions move on, so a missing reset can only come
  // from the ME's own answer.
  me_.SetResetRequired(0);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  ExpectVersions(me_, kNewer);
  EXPECT_FALSE(TriggerReset());
}

TEST_F(MeTest, ACorruptedImageIsRefusedByTheMeWithTheBiosRegionsStillWritten) {
  std::vector<uint8_t> me = BuildMeImage(MeSpecAt(kNewer));
  // XOR with a non-zero value changes the byte whatever it held. The damage lies in a body, so the
  // driver still starts the transfer and it is the ME that finds the mismatch.
  me[me.size() - 10] ^= 0x55;  // inside the last partition's body
  Outcome o = Run(ImageWithMe(me));
  // A refusal by the ME does not turn into an error of the whole update; it shows only in the ME's
  // state and in the transfer record.
  ASSERT_EQ(o.update, UPDATE_OK);
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_NE(me_.Transfers()[0].refusal.find("CRC mismatch"), std::string::npos) << me_.Transfers()[0].refusal;
  ExpectVersions(me_, kRunning);
  EXPECT_EQ(me_.State().lastFinalStatus, pb::ManagementEngine::kRefusedStatus);
  EXPECT_GT(o.blocksWritten, 0u);
  EXPECT_EQ(board_->Service().BlocksRefused(), 0u);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  ExpectCounterSound(o);
  EXPECT_FALSE(TriggerReset());
}

TEST_F(MeTest, AForeignImageIsRefusedByTheMe) {
  auto spec = MeSpecAt(kNewer);
  // One partition with a different vendor is enough for the ME to refuse the image as a whole: the
  // versions of all partitions stay at kRunning.
  spec.partitions[3].vendor = 0x1022;
  Outcome o = Run(ImageWithMe(BuildMeImage(spec)));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_NE(me_.Transfers()[0].refusal.find("foreign vendor"), std::string::npos);
  ExpectVersions(me_, kRunning);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, TheNewVersionsStayForTheNextBoot) {
  Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  const pb::MeState saved = pb::MeState::FromJson(me_.State().ToJson());
  EXPECT_EQ(saved, me_.State());
  // A second update with the same image finds nothing to do.
  Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  // The first run did make a transfer, so the empty list shows both that Run starts a fresh record
  // and that the ME kept its new versions in between.
  EXPECT_TRUE(me_.Transfers().empty());
}

struct FormCase {
  const char *name;
  MeFileForm form;
};

class MeFileFormTest : public MeTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(MeFileFormTest, EveryFileFormCarriesTheSameImage) {
  const std::vector<uint8_t> me = BuildMeImage(MeSpecAt(kNewer));
  // The ME image bytes are the same in each case and only the firmware file around them differs,
  // so a differing result points at how the driver unwraps the file.
  Outcome o = Run(ImageWithMe(me, GetParam().form));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  ExpectVersions(me_, kNewer);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, MeFileFormTest,
                         ::testing::Values(FormCase{"RawFile", MeFileForm::RawFile},
                                           FormCase{"RawSection", MeFileForm::RawSection},
                                           FormCase{"Compressed", MeFileForm::Compressed},
                                           FormCase{"Guided", MeFileForm::Guided}),
                         fwtest::CaseName());

// transferEnds separates the faults that stop the exchange before the end request from
// NeverFinishes, where the end request arrives but the ME never reports completion.
struct FaultCase {
  const char *name;
  pb::MeFault fault;
  bool transferEnds;  // the end request reached the ME
};

class MeFaultTest : public MeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MeFaultTest, AFaultLeavesTheMeAsItWasAndTheCounterAtZero) {
  me_.SetFault(GetParam().fault);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_GT(o.blocksWritten, 0u);
  ExpectVersions(me_, kRunning);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  ExpectCounterSound(o);
  // The emptiness test must come first: a fault such as ConnectRefused can leave no transfer at
  // all, and back() on an empty vector is undefined.
  const bool ended = !me_.Transfers().empty() && me_.Transfers().back().ended;
  EXPECT_EQ(ended, GetParam().transferEnds);
  EXPECT_FALSE(TriggerReset());
}

INSTANTIATE_TEST_SUITE_P(Faults, MeFaultTest,
                         ::testing::Values(FaultCase{"ConnectRefused", pb::MeFault::ConnectRefused, false},
                                           FaultCase{"Timeout", pb::MeFault::Timeout, false},
                                           FaultCase{"DataReplyFails", pb::MeFault::DataReplyFails, false},
                                           FaultCase{"CapabilityZero", pb::MeFault::CapabilityZero, false},
                                           FaultCase{"Hidden", pb::MeFault::Hidden, false},
                                           FaultCase{"NeverFinishes", pb::MeFault::NeverFinishes, true}),
                         fwtest::CaseName());

TEST_F(MeTest, CapabilityZeroSendsNoFirmwareUpdateRequest) {
  me_.SetFault(pb::MeFault::CapabilityZero);
  Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  // Shows that the driver did ask for the capability and stopped because of the answer, not
  // because it failed earlier. The next check then rules out requests to the update client
  // altogether, not just the start.
  EXPECT_TRUE(Sent(me_, "mkhi rule 7"));
  EXPECT_FALSE(Sent(me_, "fwu"));
}

TEST_F(MeTest, PollingThatNeverEndsIsBoundedInVirtualTime) {
  me_.SetFault(pb::MeFault::NeverFinishes);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  // 300 s of polls of 250 us each, every one reporting the ME's 50 %; the
  // rest of the call is the BIOS regions' flash time.
  EXPECT_EQ(std::count(o.pendingSeen.begin(), o.pendingSeen.end(), kMeUnits / 2), 1'200'000);
  // The lower bound, 300 s in nanoseconds, shows that the full waiting time passed; the upper one
  // leaves 100 s for the flash writes. Time is virtual, so the test does not really wait.
  EXPECT_GE(o.elapsedNs, 300'000'000'000ull);
  EXPECT_LT(o.elapsedNs, 400'000'000'000ull);
  // Its share came off after the bound.
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, FinalStatus531KeepsTheLastPercentageAndStillArmsTheReset) {
  me_.SetFault(pb::MeFault::FinalStatus531);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  ASSERT_FALSE(o.pendingSeen.empty());
  EXPECT_GT(o.pendingAfterUpdate, 0);
  // What is left is at most the ME's share, so the units of the BIOS regions have all come off.
  EXPECT_LE(o.pendingAfterUpdate, kMeUnits);
  EXPECT_EQ(o.pendingAfterUpdate, o.pendingSeen.back());
  ExpectCounterSound(o);
  EXPECT_TRUE(TriggerReset());
}

// NFTP is one of the partitions sent first as required, so a table lacking it ends the ME part
// before any request. A missing PMCP, in the next test, only leaves that partition out.
TEST_F(MeTest, ATableWithoutNftpSendsNothingToTheFirmwareUpdateClient) {
  auto spec = MeSpecAt(kNewer);
  std::erase_if(spec.partitions, [](const auto &p) { return p.name == "NFTP"; });
  Outcome o = Run(ImageWithMe(BuildMeImage(spec)));
  EXPECT_FALSE(Sent(me_, "fwu"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, APartitionTheTableLacksIsNotSent) {
  auto spec = MeSpecAt(kNewer);
  std::erase_if(spec.partitions, [](const auto &p) { return p.name == "PMCP"; });
  Run(ImageWithMe(BuildMeImage(spec)));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  const auto sent = SentPartitions(me_);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PMCP"), 0);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  // An accepted transfer may be partial: PMCP keeps its old version while FTPR moves to the new
  // one.
  EXPECT_EQ(pb::VersionText(me_.State().Find("PMCP")->version), pb::VersionText(kRunning));
  EXPECT_EQ(pb::VersionText(me_.State().Find("FTPR")->version), pb::VersionText(kNewer));
}

struct TableSizeCase {
  const char *name;
  uint32_t entries;
  bool sent;
};

class MeTableSizeTest : public MeTest, public ::testing::WithParamInterface<TableSizeCase> {};

// The partitions stay the same and only the table's entry count changes. 57 entries are still
// sent, and 58, one more, stops the transfer before it starts.
TEST_P(MeTableSizeTest, TheTableHoldsOneTo57Entries) {
  auto spec = MeSpecAt(kNewer);
  spec.tableEntries = GetParam().entries;
  Run(ImageWithMe(BuildMeImage(spec)));
  EXPECT_EQ(Sent(me_, "fwu start"), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeTableSizeTest,
                         ::testing::Values(TableSizeCase{"Seven", 7, true}, TableSizeCase{"FiftySeven", 57, true},
                                           TableSizeCase{"FiftyEight", 58, false}),
                         fwtest::CaseName());

struct VariantCase {
  const char *name;
  std::map<std::string, uint32_t> meKeys;                // the ME's keys, where not its default's
  std::vector<std::pair<std::string, uint32_t>> extras;  // variants past the table's end, in order
  size_t padding;                                        // erased bytes after them
  std::map<std::string, uint32_t> sentKeys;              // the keys the ME receives
};

class MeVariantTest : public MeTest, public ::testing::WithParamInterface<VariantCase> {};

// The table's LOCL carries key 0x11 and its WCOD 0x21, the ME's defaults.
TEST_P(MeVariantTest, TheVariantWithTheMesKeyIsSent) {
  pb::MeState state = pb::MeState::Default();
  for (const auto &[name, key] : GetParam().meKeys) state.Find(name)->variantKey = key;
  board_->SetMe(state);
  auto spec = MeSpecAt(kNewer);
  for (const auto &[name, key] : GetParam().extras) spec.extraVariants.push_back({name, kNewer, key, 0x180});
  std::vector<uint8_t> image = BuildMeImage(spec);
  image.resize(image.size() + GetParam().padding, 0xFF);
  Run(ImageWithMe(image));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  std::map<std::string, uint32_t> sent;
  for (const auto &p : pb::WalkPartitions(me_.Transfers()[0].data).partitions)
    if (GetParam().sentKeys.count(p.name)) sent[p.name] = p.variantKey;
  EXPECT_EQ(sent, GetParam().sentKeys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MeVariantTest,
    ::testing::Values(
        VariantCase{"TableEntryFits", {{"LOCL", 0x11}}, {{"LOCL", 0x12}}, 0, {{"LOCL", 0x11}}},
        VariantCase{"VariantPastTheTable", {{"LOCL", 0x12}}, {{"LOCL", 0x13}, {"LOCL", 0x12}}, 0, {{"LOCL", 0x12}}},
        VariantCase{"NoneFitsTableEntryStays", {{"LOCL", 0x14}}, {{"LOCL", 0x13}, {"LOCL", 0x12}}, 0, {{"LOCL", 0x11}}},
        VariantCase{"WcodVariantPastTheTable",
                    {{"WCOD", 0x22}},
                    {{"LOCL", 0x13}, {"WCOD", 0x23}, {"WCOD", 0x22}},
                    0,
                    {{"WCOD", 0x22}, {"LOCL", 0x11}}},
        VariantCase{"BothVariantsPastTheTable",
                    {{"LOCL", 0x12}, {"WCOD", 0x22}},
                    {{"WCOD", 0x22}, {"LOCL", 0x12}},
                    0,
                    {{"LOCL", 0x12}, {"WCOD", 0x22}}},
        VariantCase{"KeyZeroTakesTheFirstOfTheName",
                    {{"LOCL", 0}},
                    {{"WCOD", 0x22}, {"LOCL", 0x13}, {"LOCL", 0x12}},
                    0,
                    {{"LOCL", 0x13}}},
        VariantCase{"PaddingPastTheTableKeepsTheTableEntry", {{"LOCL", 0x12}}, {}, 0x1000, {{"LOCL", 0x11}}},
        VariantCase{"PaddingAfterTheVariants", {{"LOCL", 0x14}}, {{"LOCL", 0x13}}, 0x1000, {{"LOCL", 0x11}}},
        VariantCase{"VariantBeforeThePadding", {{"LOCL", 0x12}}, {{"LOCL", 0x12}}, 0x1000, {{"LOCL", 0x12}}}),
    fwtest::CaseName());

TEST_F(MeTest, BothVariantsPastTheTableAreTakenByTheMe) {
  pb::MeState state = pb::MeState::Default();
  state.Find("LOCL")->variantKey = 0x12;
  state.Find("WCOD")->variantKey = 0x22;
  board_->SetMe(state);
  auto spec = MeSpecAt(kNewer);
  spec.extraVariants = {{"WCOD", kNewer, 0x22, 0x180}, {"LOCL", kNewer, 0x12, 0x180}};
  Outcome o = Run(ImageWithMe(BuildMeImage(spec)));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  ExpectVersions(me_, kNewer);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

struct ChunkCase {
  const char *name;
  uint32_t maxMessage;
};

class MeChunkTest : public MeTest, public ::testing::WithParamInterface<ChunkCase> {};

// The client's limit must hold the 1000-byte partition-info reply.
TEST_P(MeChunkTest, DataGoesInChunksOfTheClientsLimitLessTwelve) {
  me_.SetFwuMaxMessageLength(GetParam().maxMessage);
  Run(ImageWithMe(BuildMeImage(MeSpecAt(kNewer))));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  const auto &t = me_.Transfers()[0];
  const uint32_t chunk = GetParam().maxMessage - 12;
  ASSERT_FALSE(t.chunkSizes.empty());
  // Division rounding up: with a limit of 1000 a chunk is 988 bytes, and a length of 2000 gives
  // (2000 + 987) / 988 = 3 chunks.
  EXPECT_EQ(t.chunkSizes.size(), (t.declaredLength + chunk - 1) / chunk);
  for (size_t i = 0; i + 1 < t.chunkSizes.size(); ++i) EXPECT_EQ(t.chunkSizes[i], chunk);
  // The last chunk holds the remainder, 2000 - 988 * 2 = 24 in that example. A length that is an
  // exact multiple ends in a full chunk, not in an extra empty one.
  EXPECT_EQ(t.chunkSizes.back(), t.declaredLength - chunk * (t.chunkSizes.size() - 1));
  EXPECT_EQ(t.data.size(), t.declaredLength);
  EXPECT_TRUE(me_.Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, MeChunkTest,
                         ::testing::Values(ChunkCase{"PartitionInfoSize", 1000}, ChunkCase{"Odd", 1001},
                                           ChunkCase{"Page", 4096}, ChunkCase{"WholeImageInOne", 0x10000}),
                         fwtest::CaseName());

TEST_F(MeTest, RecoveryStateForcesAnUpdateOfEqualVersions) {
  // Equal versions alone send nothing, so a start request here can only come from this status.
  me_.SetIdleStatus(1, FWSTS1_STATE_RECOVERY);
  Run(ImageWithMe(BuildMeImage(MeSpecAt(kRunning))));
  EXPECT_TRUE(Sent(me_, "fwu start"));
}

TEST_F(MeTest, AHiddenRegisterBlockWithoutItsHobDoesNotForceAnUpdate) {
  // Reads of a hidden device return all ones, which would look like every status bit being set,
  // the forcing ones included. Without the HOB such a value must not count as a status.
  me_.SetIdleStatus(1, 0xFFFFFFFFu);
  me_.SetStatusHob(false);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kRunning))));
  EXPECT_FALSE(Sent(me_, "fwu start"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, TheStatusHobForcesAnUpdateWhenTheRegistersReadAllOnes) {
  me_.SetIdleStatus(1, 0xFFFFFFFFu);
  me_.SetIdleStatus(2, FWSTS2_FORCED_UPDATE);
  // The registers read as in the test above; the HOB is now present and the forced-update flag is
  // set, and that is enough to send equal versions.
  me_.SetStatusHob(true);
  Outcome o = Run(ImageWithMe(BuildMeImage(MeSpecAt(kRunning))));
  EXPECT_TRUE(Sent(me_, "fwu start"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

}  // namespace
}  // namespace metest
