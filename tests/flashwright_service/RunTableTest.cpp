// What a Validate followed by an Update does for each combination of flags
// bit 4 and caller revision, as the SMM side and the caller see it.
#include <algorithm>

#include "ServiceFixture.h"

namespace fwtest {
namespace {

constexpr uint32_t kFlashBegin = 0x20, kFlashEnd = 0x24;

struct RunCase {
  uint32_t flags;
  uint32_t revision;
  bool validateFirst;        // refused revisions go straight to Update
  uint8_t validationVerify;  // verification mode in the validation pass, 0 = none
  uint8_t updateVerify;      // likewise in the update pass
  bool writes;               // the update pass opens the write phase
};

void PrintTo(const RunCase &c, std::ostream *os) {
  *os << std::hex << "flags 0x" << c.flags << " revision 0x" << c.revision;
}

class RunTableTest : public ServiceTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  static uint8_t VerifyMode(const std::vector<SmiRequest> &verifies) {
    EXPECT_LE(verifies.size(), 1u);
    return verifies.empty() ? 0 : verifies[0].mode;
  }
  bool Sent(uint32_t command) const {
    auto commands = smm_->Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
};

TEST_P(RunTableTest, ValidateThenUpdate) {
  const RunCase &c = GetParam();
  app_->SetCallerRevision(c.revision);
  if (c.validateFirst) {
    EXPECT_EQ(Validate(SmallImage().data(), c.flags), UPDATE_OK);
    EXPECT_EQ(app_->StatusText(), "Image validation sucessfully completed. ");
    EXPECT_EQ(smm_->Uploads().size(), 209u);
    EXPECT_EQ(VerifyMode(smm_->Verifies()), c.validationVerify);
    EXPECT_FALSE(Sent(kFlashBegin) || Sent(kFlashEnd)) << "a validation pass sends no write-phase SMI";
    EXPECT_GT(bios_->Windows(), 0u) << "a validation pass checks the BIOS tag";
    EXPECT_GT(app_->PendingUnits(), 0) << "a validation pass counts the work";
    ExpectOnlyOfbdBuffersLive();
    smm_->ClearRequests();
  }
  const size_t tagReadsBefore = bios_->Windows();
  const int32_t unitsBefore = app_->PendingUnits();

  // The write-phase SMIs carry PhaseArgBuffer, live while they are raised.
  std::vector<size_t> phaseBufferSizes;
  smm_->OnRequest([&](const SmiRequest &r) {
    if (r.command != kFlashBegin && r.command != kFlashEnd) return;
    const auto *a = platform_->Memory().Find(reinterpret_cast<void *>(r.buffer));
    phaseBufferSizes.push_back(a ? a->size : 0);
  });
  EXPECT_EQ(Update(SmallImage().data(), c.flags), UPDATE_OK);
  EXPECT_TRUE(smm_->Uploads().empty()) << "an update pass uploads nothing";
  EXPECT_EQ(VerifyMode(smm_->Verifies()), c.updateVerify);
  if (c.writes) {
    auto commands = smm_->Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kFlashBegin), 1);
    EXPECT_EQ(commands.back(), kFlashEnd);
    EXPECT_EQ(phaseBufferSizes, (std::vector<size_t>{17, 17}));
    EXPECT_EQ(app_->StatusText(), "BIOS update successfully completed. ");
    EXPECT_GT(bios_->Windows(), tagReadsBefore) << "the update pass checks the BIOS tag";
  } else {
    EXPECT_EQ(smm_->Requests().size(), 1u) << "only the verification";
    EXPECT_EQ(app_->StatusText(), "Image integrity check failed.");
    EXPECT_EQ(bios_->Windows(), tagReadsBefore) << "a run that stops after secure load checks no BIOS tag";
    EXPECT_EQ(app_->PendingUnits(), unitsBefore) << "and runs no region pass";
  }
  ExpectOnlyOfbdBuffersLive();
}

constexpr uint32_t kBit4 = UPDATE_FLAG_VERIFY_IN_VALIDATE;

INSTANTIATE_TEST_SUITE_P(Runs, RunTableTest,
                         ::testing::Values(
                             // Bit 4 set: verified in the validation pass, written in the update pass.
                             RunCase{kBit4, 0x0202, true, 4, 0, true}, RunCase{kBit4, 0x0101, true, 4, 0, true},
                             RunCase{kBit4 | 0x7FFF0000, 0x0102, true, 4, 0, true},
                             RunCase{kBit4, 0xFFFFFFFF, false, 0, 0, true},
                             // Bit 4 clear, current caller: verified in both passes and written.
                             RunCase{0, 0x0102, true, 2, 2, true}, RunCase{0, 0x01FF, true, 2, 2, true},
                             RunCase{0, 0x12340100, true, 2, 2, true},
                             // Bit 4 clear, any other caller: verified in the update pass, which then stops.
                             RunCase{0, 0x0101, true, 0, 2, false}, RunCase{0, 0x0202, true, 0, 2, false},
                             RunCase{0, 0x2101, true, 0, 2, false}, RunCase{0, 0xFFFF2101, true, 0, 2, false},
                             RunCase{0, 0xFFFFFFFF, false, 0, 2, false},
                             // Only bit 4 of the flags decides whether the update pass goes on.
                             RunCase{0x1, 0x0202, true, 0, 2, false}, RunCase{0x8, 0x0202, true, 0, 2, false},
                             RunCase{0x10000, 0x0202, true, 0, 2, false}));

int gRecords = 0;
VOID EFIAPI CountRecord(CONST VOID *) { ++gRecords; }

using CallbackTest = ServiceTest;

TEST_F(CallbackTest, NullCallbackRunsTheSameWithoutRecords) {
  app_->SetCallerRevision(0x0102);
  for (UPDATE_PROGRESS_CALLBACK callback : {CountRecord, static_cast<UPDATE_PROGRESS_CALLBACK>(nullptr)}) {
    gRecords = 0;
    smm_->ClearRequests();
    EXPECT_EQ(Validate(SmallImage().data(), 0, callback), UPDATE_OK);
    EXPECT_EQ(gRecords, 0) << "a validation pass reports no progress";
    const int32_t counted = app_->PendingUnits();
    EXPECT_GT(counted, 0);
    EXPECT_EQ(Update(SmallImage().data(), 0, callback), UPDATE_OK);
    EXPECT_EQ(app_->StatusText(), "BIOS update successfully completed. ");
    auto commands = smm_->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kFlashBegin), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kFlashEnd), 1);
    if (callback != nullptr) {
      EXPECT_GT(gRecords, 0);
    } else {
      EXPECT_EQ(gRecords, 0);
    }
    ExpectOnlyOfbdBuffersLive();
  }
}

class NoBiosTagTest : public ServiceTest {
 protected:
  void SetUp() override { Boot(false); }
};

TEST_F(NoBiosTagTest, TagCheckFailureEndsTheRunBeforeTheWritePhase) {
  app_->SetCallerRevision(0x0202);
  EXPECT_EQ(Validate(SmallImage().data(), kBit4), UPDATE_ERR_TAG_MISSING);
  EXPECT_EQ(app_->StatusText(), "Image integrity check failed.");
  EXPECT_EQ(smm_->Uploads().size(), 209u);
  smm_->ClearRequests();
  EXPECT_EQ(Update(SmallImage().data(), kBit4), UPDATE_ERR_TAG_MISSING);
  EXPECT_EQ(app_->StatusText(), "Image integrity check failed.");
  EXPECT_TRUE(smm_->Requests().empty()) << "no write-phase SMIs";
  ExpectOnlyOfbdBuffersLive();
}

}  // namespace
}  // namespace fwtest
