// Which caller revisions Validate serves, and what Update makes of revision 0.
#include <cstring>

#include "ServiceFixture.h"

namespace fwtest {
namespace {

// Calls Validate and Update under different caller revisions and flags and checks what they leave
// behind: the return code, PendingUnits and StatusText, and the requests recorded by smm_. The
// revision must be stored before the call. Validate clears PendingUnits even when it refuses the
// caller, and counts up from 0 when it accepts. Update leaves the starting value alone and counts
// down from it, so it normally follows a Validate.
struct RevisionCase {
  uint32_t revision;
  bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown as
// 0x2101 instead of as raw bytes.
void PrintTo(const RevisionCase &c, std::ostream *os) { *os << std::hex << "0x" << c.revision; }

class CallerRevisionTest : public ServiceTest, public ::testing::WithParamInterface<RevisionCase> {
 protected:
  // The address comes from the identity record, so the test writes the driver's own word and not a
  // copy.
  int32_t *PendingUnitsWord() const { return reinterpret_cast<int32_t *>(app_->Identity().pendingUnitsAddress); }
  uint8_t *StatusTextBytes() const { return reinterpret_cast<uint8_t *>(app_->Identity().statusTextAddress); }
};

TEST_P(CallerRevisionTest, ValidateAcceptsOnlyKnownRevisions) {
  const RevisionCase &c = GetParam();
  app_->SetCallerRevision(c.revision);
  *PendingUnitsWord() = 1234;
  uint8_t before[STATUS_TEXT_SIZE];
  // A pattern of 1, 2, 3 and so on makes clearing visible as well as overwriting; a buffer of
  // zeros would hide the first.
  for (size_t i = 0; i < sizeof before; ++i) before[i] = static_cast<uint8_t>(i + 1);
  std::memcpy(StatusTextBytes(), before, sizeof before);
  uint64_t allocationsBefore = platform_->Memory().Requests();

  uint32_t result = Validate(SmallImage().data(), 0);

  if (!c.accepted) {
    EXPECT_EQ(result, 0x80000022u) << "the refused-revision code, written out";
    // The word held 1234 before the call, so this shows that a refusal still clears it, while the
    // checks below show that nothing else was touched.
    EXPECT_EQ(*PendingUnitsWord(), 0);
    EXPECT_EQ(std::memcmp(StatusTextBytes(), before, sizeof before), 0) << "StatusText changed";
    EXPECT_TRUE(smm_->Requests().empty());
    EXPECT_EQ(platform_->Memory().Requests(), allocationsBefore);
    return;
  }
  EXPECT_EQ(result, UPDATE_OK);
  EXPECT_EQ(app_->StatusText(), "Image validation sucessfully completed. ");
  EXPECT_EQ(smm_->Uploads().size(), 209u);
  // Counted from 0, not from what the word held.
  int32_t counted = *PendingUnitsWord();
  EXPECT_GT(counted, 0);
  // A second pass must give the same number; a count carried on from the first would come out
  // twice as large.
  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_OK);
  EXPECT_EQ(*PendingUnitsWord(), counted);
  ExpectOnlyOfbdBuffersLive();
}

// The upper 16 bits do not matter in these cases: 0xFFFF0202 passes like 0x0202. With 01 in the
// second byte, the low byte may be 00, 01 or FF, while 0x0202 and 0x2101 pass and their neighbours
// 0x0201, 0x2100 and 0x21FF do not.
INSTANTIATE_TEST_SUITE_P(Revisions, CallerRevisionTest,
                         ::testing::Values(RevisionCase{0x00000100, true}, RevisionCase{0x000001FF, true},
                                           RevisionCase{0x00000101, true}, RevisionCase{0x00000202, true},
                                           RevisionCase{0x00002101, true}, RevisionCase{0xFFFF0202, true},
                                           RevisionCase{0x80012101, true}, RevisionCase{0xABCD0100, true},
                                           RevisionCase{0x00000201, false}, RevisionCase{0x00000000, false},
                                           RevisionCase{0x00002100, false}, RevisionCase{0x000021FF, false},
                                           RevisionCase{0x00012100, false}, RevisionCase{0xFFFFFFFF, false},
                                           RevisionCase{0x00000001, false}, RevisionCase{0x00010000, false}));

using UpdateRevisionTest = ServiceTest;

TEST_F(UpdateRevisionTest, RevisionZeroRunsWithFlagsZero) {
  // The flags ask for a validation pass with verification there; revision 0
  // turns them into a plain update pass: nothing uploaded, verification in
  // mode 2, and then the run stops with 0 (revision 0 is not current).
  app_->SetCallerRevision(0);
  EXPECT_EQ(Update(SmallImage().data(), UPDATE_FLAG_COUNT_ONLY | UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_TRUE(smm_->Uploads().empty());
  auto verifies = smm_->Verifies();
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].mode, 2u);
  EXPECT_EQ(smm_->Requests().size(), 1u) << "no write-phase SMIs";
  EXPECT_EQ(app_->StatusText(), "Image integrity check failed.");
  ExpectOnlyOfbdBuffersLive();
}

// The flags are those of the test above, so the uploads and mode 4 seen here show that it was
// revision 0 that dropped them there.
TEST_F(UpdateRevisionTest, NonZeroRevisionKeepsTheCallersFlags) {
  app_->SetCallerRevision(0x0202);
  EXPECT_EQ(Update(SmallImage().data(), UPDATE_FLAG_COUNT_ONLY | UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(smm_->Uploads().size(), 209u);
  auto verifies = smm_->Verifies();
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].mode, 4u);
}

TEST_F(UpdateRevisionTest, UpdateDoesNotResetPendingUnits) {
  app_->SetCallerRevision(0x0202);
  *reinterpret_cast<int32_t *>(app_->Identity().pendingUnitsAddress) = 77;
  // Bit 4 clear, revision not current: verify, then stop before any pass.
  EXPECT_EQ(Update(SmallImage().data(), 0), UPDATE_OK);
  EXPECT_EQ(app_->PendingUnits(), 77);
}

TEST_F(UpdateRevisionTest, UpdateWithoutValidateCountsDownFromWhatTheWordHeld) {
  // What a full update pass takes off, measured after a Validate.
  app_->SetCallerRevision(0x0202);
  ASSERT_EQ(Validate(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  const int32_t counted = app_->PendingUnits();
  ASSERT_GT(counted, 0);
  // With flags 0 the run stops before any pass, as the test above shows; this flag lets it go
  // through.
  ASSERT_EQ(Update(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  // Measured rather than written out, so the test does not depend on the size of the image.
  const int32_t taken = counted - app_->PendingUnits();

  // The same update pass on a fresh boot, with no Validate before it.
  Reboot(true);
  // The driver is loaded afresh and its revision word is back at the refused value, so it has to
  // be stored again.
  app_->SetCallerRevision(0x0202);
  *reinterpret_cast<int32_t *>(app_->Identity().pendingUnitsAddress) = 77;
  ASSERT_EQ(Update(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(app_->StatusText(), "BIOS update successfully completed. ");
  // The word is signed and not held at 0: if the pass took off 100, the result would be -23.
  EXPECT_EQ(app_->PendingUnits(), 77 - taken);
}

}  // namespace
}  // namespace fwtest
