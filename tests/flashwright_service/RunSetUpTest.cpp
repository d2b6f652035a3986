// Run set-up: its four buffers, failure at each allocation, and the OFBD
// buffers that are obtained once and then kept with their header.
#include <algorithm>
#include <cstring>

#include "ServiceFixture.h"

namespace fwtest {
namespace {

// The parameter is the 1-based position, within one set-up, of the allocation that is made to
// fail.
class SetUpFailureTest : public ServiceTest, public ::testing::WithParamInterface<int> {};

// The set-up's allocations in order: SharedBuffer, PhaseArgBuffer,
// OfbdTransferBuffer, OfbdBuffer. Failing any one fails the call, keeps
// nothing of it, and leaves the next set-up to obtain everything again.
TEST_P(SetUpFailureTest, FailedAllocationEndsTheCallAndTheNextSetUpSucceeds) {
  app_->SetCallerRevision(0x0202);
  platform::PoolMemory &pool = platform_->Memory();
  // The pool counts requests from the start of the boot, so the position is added to the count so
  // far. With 10 requests already made, parameter 3 fails the 13th, which is OfbdTransferBuffer.
  pool.FailAllocationNumber(pool.Requests() + GetParam());

  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_ERR_OUT_OF_RESOURCES);
  // Proves that the injected failure was actually reached, so the error above comes from it.
  EXPECT_EQ(pool.InjectedFailures(), 1u);
  EXPECT_EQ(app_->StatusText(), "Driver shell error.");
  EXPECT_TRUE(smm_->Requests().empty()) << "the run must not follow a failed set-up";
  // Buffers obtained before the failing one must be released too, including an OFBD buffer that a
  // successful set-up would have kept.
  EXPECT_TRUE(DriverAllocations().empty()) << pool.LeakReport();

  pool.ClearFaults();
  uint64_t before = pool.Requests();
  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_OK);
  // Four new requests show that the failed call left no pointer behind that the next set-up takes
  // for a kept buffer.
  EXPECT_EQ(pool.Requests() - before, 4u);
  // The small image's signed area is 0xD10000 bytes, sent in chunks of 0x10000: 0xD1, or 209
  // uploads.
  EXPECT_EQ(smm_->Uploads().size(), 209u);
  EXPECT_TRUE(smm_->Uploads().front().headerValid);
  ExpectOnlyOfbdBuffersLive();
  // The helper above also accepts no live buffers at all, so the count is checked here as well.
  EXPECT_EQ(DriverAllocations().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, SetUpFailureTest, ::testing::Values(1, 2, 3, 4));

using RunSetUpTest = ServiceTest;

TEST_F(RunSetUpTest, RunBuffersAreRuntimeDataOfTheirSizesAndFreedAfterTheCall) {
  app_->SetCallerRevision(0x0202);
  std::vector<platform::Allocation> duringRun;
  // The per-call buffers are gone once Validate returns, so the list is taken inside the first
  // SMI, while all four are live.
  smm_->OnRequest([&](const SmiRequest &) {
    if (duringRun.empty()) duringRun = DriverAllocations();
  });
  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_OK);
  ASSERT_EQ(duringRun.size(), 4u) << "SharedBuffer, PhaseArgBuffer and the two OFBD buffers";
  std::vector<size_t> sizes;
  for (const auto &a : duringRun) {
    EXPECT_EQ(a.type, EfiRuntimeServicesData);
    sizes.push_back(a.size);
  }
  std::sort(sizes.begin(), sizes.end());
  // Sorted, because the order of the live list is not what is tested. 17 is PhaseArgBuffer, 540
  // the OFBD request buffer and 0x10000 the transfer buffer, which leaves 0x20000 for
  // SharedBuffer.
  EXPECT_EQ(sizes, (std::vector<size_t>{17, 540, 0x10000, 0x20000}));
  ExpectOnlyOfbdBuffersLive();
}

TEST_F(RunSetUpTest, FailureAfterTheOfbdBuffersExistKeepsThem) {
  app_->SetCallerRevision(0x0202);
  ASSERT_EQ(Validate(SmallImage().data(), 0), UPDATE_OK);
  auto kept = DriverAllocations();
  ASSERT_EQ(kept.size(), 2u);

  platform::PoolMemory &pool = platform_->Memory();
  // With the OFBD buffers kept, a set-up makes only two requests, so number 2 is its last one.
  pool.FailAllocationNumber(pool.Requests() + 2);  // PhaseArgBuffer
  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_ERR_OUT_OF_RESOURCES);
  EXPECT_EQ(app_->StatusText(), "Driver shell error.");
  auto after = DriverAllocations();
  ASSERT_EQ(after.size(), 2u) << pool.LeakReport();
  // Equal addresses show that the buffers were kept, not freed and obtained again. The comparison
  // by index relies on both lists having the same order.
  EXPECT_EQ(after[0].address, kept[0].address);
  EXPECT_EQ(after[1].address, kept[1].address);
}

TEST_F(RunSetUpTest, OfbdBuffersAreObtainedOnceAndTheirHeaderWrittenOnce) {
  app_->SetCallerRevision(0x0202);
  platform::PoolMemory &pool = platform_->Memory();
  uint64_t before = pool.Requests();
  ASSERT_EQ(Validate(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(pool.Requests() - before, 4u);
  const auto first = smm_->Requests();
  ASSERT_FALSE(first.empty());
  const uint64_t buffer = first.front().buffer;
  ASSERT_EQ(reinterpret_cast<uint64_t>(OfbdBuffer()), buffer);
  const std::array<uint8_t, 28> header = first.front().header;
  for (const auto &r : first) EXPECT_EQ(r.buffer, buffer);

  // Mark reserved header bytes; a header written again would clear them.
  uint8_t *ofbd = OfbdBuffer();
  ofbd[4] = 0xA5;
  ofbd[16] = 0x5A;
  ofbd[25] = 0xC3;
  // Dropping the first run's requests leaves only requests sent after the marks were written.
  smm_->ClearRequests();
  before = pool.Requests();
  ASSERT_EQ(Validate(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(pool.Requests() - before, 2u) << "only the per-call buffers are obtained again";
  const auto second = smm_->Requests();
  ASSERT_FALSE(second.empty());
  for (const auto &r : second) {
    EXPECT_EQ(r.buffer, buffer);
    std::array<uint8_t, 28> expected = header;
    expected[4] = 0xA5;
    expected[16] = 0x5A;
    expected[25] = 0xC3;
    // Byte 22 holds the operation code, the one byte that legitimately differs from the first
    // run's header; the three marks must survive in every request.
    expected[22] = r.opCode;
    EXPECT_EQ(r.header, expected);
  }
  // Only the operation code changes between requests.
  EXPECT_EQ(second.front().opCode, 2u);
  EXPECT_EQ(second.back().opCode, 8u);
  ExpectOnlyOfbdBuffersLive();
}

TEST_F(RunSetUpTest, OfbdHeaderAsWritten) {
  app_->SetCallerRevision(0x0202);
  ASSERT_EQ(Validate(SmallImage().data(), 0), UPDATE_OK);
  const auto &h = smm_->Requests().front().header;
  const uint8_t expected[28] = {'O', 'F', 'B', 'D', 0,    0,    28,   0,    0x00, 0x00, 0x40, 0x00, 0, 0,
                                18,  0,   0,   0,   0x72, 0x01, 0x02, 0x00, 2,    0,    0,    0,    0, 0};
  EXPECT_EQ(std::memcmp(h.data(), expected, sizeof expected), 0);
}

}  // namespace
}  // namespace fwtest
