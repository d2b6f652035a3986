// The HECI transport against an ME that answers as a real one may: lost
// enumeration replies, a connect status of 2, clients listed anywhere or
// with a fixed address, capability replies of other lengths, the number of
// partitions it reports, and its flow control, which the driver must read
// to the last message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashwright_me/MeFixture.h"
#include "support/CaseName.h"

namespace metest {
namespace {

std::vector<uint8_t> NewerImage() { return ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))); }

// The ME took the newer image and the driver left nothing of it unread.
void ExpectUpdated(const pb::ManagementEngine &me, const Outcome &o) {
  ASSERT_EQ(me.Transfers().size(), 1u);
  EXPECT_EQ(me.Transfers()[0].refusal, "");
  for (const auto &p : me.State().partitions) EXPECT_EQ(pb::VersionText(p.version), pb::VersionText(kNewer)) << p.name;
  EXPECT_TRUE(me.EndReplyRead());
  EXPECT_TRUE(me.Violations().empty()) << me.Violations().front();
  EXPECT_EQ(me.UnreadMessages(), 0u);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

TEST_F(MeTest, AnUpdateReadsEveryMessageTheMeSends) {
  Outcome o = Run(NewerImage());
  ExpectUpdated(me_, o);
}

struct LostCase {
  const char *name;
  uint32_t lost;  // enumerate requests of the boot that go unanswered
  bool found;
};

class MeLostEnumerationTest : public MeTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(MeLostEnumerationTest, EnumerationIsTriedThreeTimes) {
  me_.SetLostEnumerations(GetParam().lost);
  Outcome o = Run(NewerImage());
  ASSERT_EQ(o.update, UPDATE_OK);
  if (GetParam().found) {
    ExpectUpdated(me_, o);
    return;
  }
  // The first connection (the capability query) gives up after its third
  // attempt, and with it the update.
  EXPECT_EQ(me_.Enumerations(), 3u);
  EXPECT_TRUE(me_.Requests().empty());
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

INSTANTIATE_TEST_SUITE_P(Lost, MeLostEnumerationTest,
                         ::testing::Values(LostCase{"None", 0, true}, LostCase{"One", 1, true},
                                           LostCase{"Two", 2, true}, LostCase{"Three", 3, false}),
                         fwtest::CaseName());

TEST_F(MeTest, AConnectReplyWithStatus2IsAnAcceptance) {
  me_.SetConnectStatus(HECI_CONNECT_STATUS_ALREADY);
  Outcome o = Run(NewerImage());
  ExpectUpdated(me_, o);
}

TEST_F(MeTest, AConnectReplyWithStatus1IsARefusal) {
  me_.SetConnectStatus(1);
  Outcome o = Run(NewerImage());
  EXPECT_FALSE(Sent(me_, "mkhi"));
  EXPECT_TRUE(me_.Transfers().empty());
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

struct IndexCase {
  const char *name;
  uint8_t index;  // of the firmware-update client's properties
};

class MeClientIndexTest : public MeTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(MeClientIndexTest, TheClientIsFoundAtAnyIndex) {
  me_.SetFwuClientIndex(GetParam().index);
  Outcome o = Run(NewerImage());
  ExpectUpdated(me_, o);
}

INSTANTIATE_TEST_SUITE_P(Indexes, MeClientIndexTest,
                         ::testing::Values(IndexCase{"Zero", 0}, IndexCase{"Seven", 7}, IndexCase{"Last", 255}),
                         fwtest::CaseName());

TEST_F(MeTest, AFixedAddressClientIsUpdatedWithoutConnectOrFlowControl) {
  me_.SetFwuFixedAddress(true);
  Outcome o = Run(NewerImage());
  ExpectUpdated(me_, o);  // any connect, disconnect or flow control for it is a violation
  EXPECT_EQ(SentPartitions(me_).size(), 10u);
}

struct CapabilityCase {
  const char *name;
  uint32_t length;  // of the capability reply (the record is 13 bytes)
  bool allowed;
};

class MeCapabilityReplyTest : public MeTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(MeCapabilityReplyTest, OnlyAWholeRecordAllowsTheUpdate) {
  me_.SetCapabilityReplyLength(GetParam().length);
  Outcome o = Run(NewerImage());
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_TRUE(Sent(me_, "mkhi rule 7"));
  if (GetParam().allowed) {
    ExpectUpdated(me_, o);
    return;
  }
  // What is there of the rule data reads 1: only the length refuses it.
  EXPECT_FALSE(Sent(me_, "fwu"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MeCapabilityReplyTest,
                         ::testing::Values(CapabilityCase{"Record", 13, true}, CapabilityCase{"OneShort", 12, false},
                                           CapabilityCase{"DataLengthOnly", 9, false},
                                           CapabilityCase{"HeaderOnly", 4, false},
                                           CapabilityCase{"OneLong", 14, false}),
                         fwtest::CaseName());

// Twenty partitions, every one in the image: three required pieces and
// twenty reported ones, the most a full update sends.
TEST_F(MeTest, TwentyReportedPartitionsAreAllSent) {
  pb::MeState state = pb::MeState::Default();
  for (const char *name :
       {"PCHC", "IOMP", "NPHY", "TBTP", "ISIF", "SAMF", "PSEP", "OEMP", "IUNP", "ADSP", "GBST", "PPHY", "SPHY"}) {
    state.partitions.push_back({name, kRunning, 0});
  }
  ASSERT_EQ(state.partitions.size(), FWU_MAX_PARTITIONS);
  board_->SetMe(state);
  fwtest::MeImageSpec spec;
  for (const auto &p : state.partitions) spec.partitions.push_back({p.name, kNewer, p.variantKey});
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(spec)));
  ExpectUpdated(me_, o);
  EXPECT_EQ(SentPartitions(me_).size(), 23u);
}

TEST_F(MeTest, TwentyOneReportedPartitionsAreRefused) {
  me_.SetReportedPartitionCount(FWU_MAX_PARTITIONS + 1);
  Outcome o = Run(NewerImage());
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_TRUE(Sent(me_, "fwu partition-info"));
  EXPECT_FALSE(Sent(me_, "fwu start"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  EXPECT_EQ(me_.UnreadMessages(), 0u);
}

// The ME refuses to start an update while it still applies one: the second
// Update call of the boot finds it busy and sends no data.
TEST_F(MeTest, AStartWhileTheMeAppliesIsRefused) {
  me_.SetFault(pb::MeFault::NeverFinishes);
  const std::vector<uint8_t> image = NewerImage();
  Run(image);
  ASSERT_TRUE(me_.Updating());
  EXPECT_EQ(UpdateAgain(image), UPDATE_OK);
  EXPECT_TRUE(Sent(me_, "fwu start refused: an update is being applied"));
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
}

}  // namespace
}  // namespace metest
