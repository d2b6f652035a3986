// Whether the driver decides the ME needs an update, seen from the ME: the
// version requests it makes (in the order of the compared partitions, none
// once an update is needed) and whether a transfer follows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flashwright_me/MeFixture.h"
#include "support/CaseName.h"

namespace metest {
namespace {

const std::vector<std::string> kCompared = {"RBEP", "FTPR", "PMCP", "PCHC", "ISHC", "IOMP", "NPHY", "TBTP"};

// An ME with every compared partition besides the required ones and the
// variants, all at kRunning.
pb::MeState FullMe() {
  pb::MeState state = pb::MeState::Default();
  for (const char *name : {"PCHC", "IOMP", "NPHY", "TBTP"}) state.partitions.push_back({name, kRunning, 0});
  return state;
}

// The image of that ME's partitions at kRunning, one of them (if any) at version.
fwtest::MeImageSpec ImageOf(const pb::MeState &state, const std::string &changed = "", pb::MeVersion version = kNewer) {
  fwtest::MeImageSpec spec;
  for (const auto &p : state.partitions) {
    spec.partitions.push_back({p.name, p.name == changed ? version : kRunning, p.variantKey});
  }
  return spec;
}

std::vector<std::string> VersionRequests(const pb::ManagementEngine &me) {
  std::vector<std::string> names;
  const std::string prefix = "mkhi version ";
  for (const std::string &r : me.Requests())
    if (r.rfind(prefix, 0) == 0) names.push_back(r.substr(prefix.size()));
  return names;
}

class MeUpdateNeededTest : public MeTest {
 protected:
  void SetUp() override { board_->SetMe(FullMe()); }
};

struct PartitionCase {
  const char *name;
  std::string partition;  // the one partition the image has newer
};

class MeNewerPartitionTest : public MeUpdateNeededTest, public ::testing::WithParamInterface<PartitionCase> {};

TEST_P(MeNewerPartitionTest, OnePartitionNewerIsEnoughAndEndsTheComparison) {
  const std::string &changed = GetParam().partition;
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(ImageOf(me_.State(), changed))));
  ASSERT_EQ(o.update, UPDATE_OK);
  // The partitions up to the newer one are asked for, in order, and no more.
  std::vector<std::string> expected;
  for (const std::string &name : kCompared) {
    expected.push_back(name);
    if (name == changed) break;
  }
  EXPECT_EQ(VersionRequests(me_), expected);
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  EXPECT_EQ(pb::VersionText(me_.State().Find(changed)->version), pb::VersionText(kNewer));
  EXPECT_EQ(pb::VersionText(me_.State().Find("NFTP")->version), pb::VersionText(kRunning));
}

INSTANTIATE_TEST_SUITE_P(Compared, MeNewerPartitionTest,
                         ::testing::Values(PartitionCase{"RBEP", "RBEP"}, PartitionCase{"FTPR", "FTPR"},
                                           PartitionCase{"PMCP", "PMCP"}, PartitionCase{"PCHC", "PCHC"},
                                           PartitionCase{"ISHC", "ISHC"}, PartitionCase{"IOMP", "IOMP"},
                                           PartitionCase{"NPHY", "NPHY"}, PartitionCase{"TBTP", "TBTP"}),
                         fwtest::CaseName());

TEST_F(MeUpdateNeededTest, APartitionOutsideTheComparedListDoesNotCount) {
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(ImageOf(me_.State(), "NFTP"))));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_EQ(VersionRequests(me_), kCompared);
  EXPECT_FALSE(Sent(me_, "fwu start"));
}

struct FieldCase {
  const char *name;
  pb::MeVersion version;  // FTPR's in the image; the ME runs kRunning (16.1.25.1932)
};

class MeVersionFieldTest : public MeUpdateNeededTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(MeVersionFieldTest, AVersionDifferingInOneFieldIsAnUpdate) {
  Run(ImageWithMe(fwtest::BuildMeImage(ImageOf(me_.State(), "FTPR", GetParam().version))));
  EXPECT_EQ(VersionRequests(me_), (std::vector<std::string>{"RBEP", "FTPR"}));
  EXPECT_TRUE(Sent(me_, "fwu start"));
}

INSTANTIATE_TEST_SUITE_P(Fields, MeVersionFieldTest,
                         ::testing::Values(FieldCase{"Major", {17, 1, 25, 1932}}, FieldCase{"Minor", {16, 2, 25, 1932}},
                                           FieldCase{"Hotfix", {16, 1, 26, 1932}},
                                           FieldCase{"Build", {16, 1, 25, 1933}},
                                           FieldCase{"OlderBuild", {16, 1, 25, 1931}}),
                         fwtest::CaseName());

// ---- Forced updates: status registers 1 and 2, or the HOB that saved them ----

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kNormal = FWSTS1_STATE_NORMAL;

struct ForcedCase {
  const char *name;
  uint32_t r1;
  uint32_t r2;
  std::optional<std::pair<uint32_t, uint32_t>> hob;  // saved registers 1 and 2; none: no HOB
  bool forced;
};

class MeForcedUpdateTest : public MeUpdateNeededTest, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(MeForcedUpdateTest, AForcedUpdateSendsEqualVersionsWithoutComparing) {
  const ForcedCase &c = GetParam();
  me_.SetIdleStatus(1, c.r1);
  me_.SetIdleStatus(2, c.r2);
  me_.SetStatusHob(c.hob.has_value());
  if (c.hob) {
    me_.SetStatusHobValue(1, c.hob->first);
    me_.SetStatusHobValue(2, c.hob->second);
  }
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(ImageOf(me_.State()))));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_EQ(Sent(me_, "fwu start"), c.forced);
  EXPECT_EQ(VersionRequests(me_), c.forced ? std::vector<std::string>{} : kCompared);
  EXPECT_GE(o.pendingAfterUpdate, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, MeForcedUpdateTest,
    ::testing::Values(
        ForcedCase{"Normal", kNormal, 0, {}, false}, ForcedCase{"RecoveryState", FWSTS1_STATE_RECOVERY, 0, {}, true},
        ForcedCase{"RecoveryStateWithHigherBits", 0x10 | FWSTS1_STATE_RECOVERY, 0, {}, true},
        ForcedCase{"StateSixIsNotRecovery", 6, 0, {}, false},
        ForcedCase{"Register1Bit10", kNormal | FWSTS1_FORCED_UPDATE, 0, {}, true},
        ForcedCase{"Register2Bit11", kNormal, FWSTS2_FORCED_UPDATE, {}, true},
        ForcedCase{"Register2Bit10IsNotForcing", kNormal, 1u << 10, {}, false},
        ForcedCase{"Register1AllOnesWithoutHob", kAllOnes, 0, {}, false},
        ForcedCase{"Register1AllOnesWithoutHobRegister2Bit11", kAllOnes, FWSTS2_FORCED_UPDATE, {}, false},
        ForcedCase{"Register2AllOnesWithoutHob", kNormal, kAllOnes, {}, false},
        ForcedCase{"HobFirstValueInRecovery", kAllOnes, 0, {{FWSTS1_STATE_RECOVERY, 0}}, true},
        ForcedCase{"HobFirstValueBit10", kAllOnes, 0, {{kNormal | FWSTS1_FORCED_UPDATE, 0}}, true},
        ForcedCase{"HobSecondValueBit11", kAllOnes, 0, {{kNormal, FWSTS2_FORCED_UPDATE}}, true},
        ForcedCase{"HobBitsInTheOtherValue", kAllOnes, 0, {{kNormal | (1u << 11), 1u << 10}}, false},
        ForcedCase{"HobNotTheRegistersOnceAllOnes", kAllOnes, FWSTS2_FORCED_UPDATE, {{kNormal, 0}}, false},
        ForcedCase{"Register2AllOnesFallsBackToo", kNormal, kAllOnes, {{kNormal | FWSTS1_FORCED_UPDATE, 0}}, true},
        ForcedCase{
            "HobUnreadWhileTheRegistersRead", kNormal, 0, {{FWSTS1_STATE_RECOVERY, FWSTS2_FORCED_UPDATE}}, false}),
    fwtest::CaseName());

}  // namespace
}  // namespace metest
