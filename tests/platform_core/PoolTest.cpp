// Pool memory: types, fault injection, the leak report and faulty frees.
#include <gtest/gtest.h>

#include "ProbeFixture.h"
#include "platform/core/Platform.h"

namespace platform_core_test {
namespace {

using platform::Platform;

// Allocates and frees through the boot services table and reads the effects back from Memory(),
// which tracks live allocations, the number of requests and the text of faulty frees. The fixture
// gives each test a new platform, so request numbers start again at 1. Its member p must stay
// declared before bs, which is initialized from it. Injected failures are armed on Memory() before
// the requests they should hit, and they last until ClearFaults or until their request number has
// passed. The leak report test uses ProbeTest instead, because it needs allocations made by a
// driver.
class PoolTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
};

TEST_F(PoolTest, AllocationRecordsTypeSizeAndNumber) {
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &a), EFI_SUCCESS);
  // A request for zero bytes is valid: it returns a usable pointer and takes the next number.
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 0, &b), EFI_SUCCESS);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  const platform::Allocation *ra = p.Memory().Find(a);
  const platform::Allocation *rb = p.Memory().Find(b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->type, EfiBootServicesData);
  EXPECT_EQ(ra->size, 24u);
  EXPECT_EQ(ra->number, 1u);
  EXPECT_EQ(rb->type, EfiRuntimeServicesData);
  EXPECT_EQ(rb->number, 2u);
  // The range from offset 8 with length 16 ends at 24, exactly the size of the block. One byte
  // more ends at 25 and belongs to no allocation.
  EXPECT_EQ(p.Memory().Containing(static_cast<char *>(a) + 8, 16), ra);
  EXPECT_EQ(p.Memory().Containing(static_cast<char *>(a) + 8, 17), nullptr);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  EXPECT_TRUE(p.Memory().Live().empty());
  EXPECT_TRUE(p.Memory().Faults().empty());
}

TEST_F(PoolTest, PoolTypes) {
  struct Case {
    UINT32 type;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {EfiLoaderData, EFI_SUCCESS},
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},
      {0x70000000u, EFI_SUCCESS},
      {0x80000001u, EFI_SUCCESS},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFFu, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    void *buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), 8, &buffer), c.expected) << std::hex << c.type;
    if (buffer != nullptr) bs->FreePool(buffer);
  }
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(p.Memory().Live().empty());
}

TEST_F(PoolTest, FailAllocationNumberN) {
  for (uint64_t n : {1u, 3u}) {
    platform::PoolMemory &pool = p.Memory();
    pool.ClearFaults();
    // Requests are numbered over the life of the pool, so the target is relative to the current
    // count. With a base of 4 and n of 3, request 7 fails.
    const uint64_t base = pool.Requests();
    pool.FailAllocationNumber(base + n);
    std::vector<void *> got;
    for (int i = 1; i <= 4; ++i) {
      // The pointer starts as a non-null dummy, so the null check below proves that the failed
      // call cleared it.
      void *buffer = reinterpret_cast<void *>(1);
      const EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, 16, &buffer);
      if (static_cast<uint64_t>(i) == n) {
        EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << "request " << i;
        EXPECT_EQ(buffer, nullptr);
      } else {
        EXPECT_EQ(status, EFI_SUCCESS) << "request " << i << " with N=" << n;
        got.push_back(buffer);
      }
    }
    // The failed request counts too: four calls move the counter by four.
    EXPECT_EQ(pool.Requests(), base + 4);
    for (void *b : got) bs->FreePool(b);
  }
  // One failure from each pass. The total survives the ClearFaults call at the start of the second
  // pass.
  EXPECT_EQ(p.Memory().InjectedFailures(), 2u);
}

TEST_F(PoolTest, FailAllOfSizeS) {
  // The size must match exactly and the fault does not wear off: 64 fails in each round while 63
  // succeeds.
  p.Memory().FailAllOfSize(64);
  for (int round = 0; round < 3; ++round) {
    void *buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &buffer), EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 63, &buffer), EFI_SUCCESS);
    bs->FreePool(buffer);
  }
  p.Memory().ClearFaults();
  void *buffer = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &buffer), EFI_SUCCESS);
  bs->FreePool(buffer);
}

TEST_F(PoolTest, FaultyFreesAreReportedNeverIgnored) {
  void *a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &a), EFI_SUCCESS);
  int onStack = 0;
  struct Case {
    const char *what;
    void *pointer;
    const char *message;
  };
  // The block is freed properly first, so that the first case below frees a stale address.
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  const Case cases[] = {
      {"double free", a, "already freed"},
      {"unknown pointer", &onStack, "not a pool allocation"},
      {"NULL", nullptr, "NULL"},
  };
  for (const Case &c : cases) {
    // Counting around the call shows that each bad free adds exactly one fault, and back() is then
    // the text for this case.
    const size_t before = p.Memory().Faults().size();
    EXPECT_EQ(bs->FreePool(c.pointer), EFI_INVALID_PARAMETER) << c.what;
    ASSERT_EQ(p.Memory().Faults().size(), before + 1) << c.what;
    EXPECT_NE(p.Memory().Faults().back().find(c.message), std::string::npos) << p.Memory().Faults().back();
  }
  // The double free names the allocation it freed.
  EXPECT_NE(p.Memory().Faults()[0].find("32 bytes"), std::string::npos) << p.Memory().Faults()[0];
}

TEST_F(PoolTest, FreeingInsideABufferIsAFault) {
  void *a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &a), EFI_SUCCESS);
  // An address inside a block is not accepted in place of its start. The block stays live, so the
  // proper free below still works.
  EXPECT_EQ(bs->FreePool(static_cast<char *>(a) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Memory().Faults().size(), 1u);
  EXPECT_NE(p.Memory().Find(a), nullptr);  // still live
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
}

TEST_F(ProbeTest, LeakReportNamesTheOwningImage) {
  void *kept = nullptr, *freed = nullptr;
  EFI_STATUS s1 = EFI_NOT_STARTED, s2 = EFI_NOT_STARTED, s3 = EFI_NOT_STARTED;
  ASSERT_TRUE(P().Call([&] {
    s1 = probe_->Allocate(100, &kept);
    // The second block is freed again, so its size of 200 must be absent from the report while the
    // 100 bytes still held appear with their owner.
    s2 = probe_->Allocate(200, &freed);
    s3 = probe_->Free(freed);
  }));
  ASSERT_EQ(s1, EFI_SUCCESS);
  ASSERT_EQ(s2, EFI_SUCCESS);
  ASSERT_EQ(s3, EFI_SUCCESS);
  const auto leaks = P().Memory().LiveOwnedBy("ProbeDriver");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].address, kept);
  EXPECT_EQ(leaks[0].size, 100u);
  const std::string report = P().Memory().LeakReport();
  EXPECT_NE(report.find("100 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("owner ProbeDriver"), std::string::npos) << report;
  EXPECT_EQ(report.find("200 bytes"), std::string::npos) << report;
}

TEST(PoolBootTest, EveryBootHasItsOwnPool) {
  void *leak = nullptr;
  {
    Platform p;
    ASSERT_EQ(p.BootServices()->AllocatePool(EfiBootServicesData, 8, &leak), EFI_SUCCESS);
    EXPECT_EQ(p.Memory().Live().size(), 1u);
  }
  // The first platform ended with a block still allocated. Neither that block nor its request
  // count may show up here.
  Platform next;
  EXPECT_TRUE(next.Memory().Live().empty());
  EXPECT_EQ(next.Memory().Requests(), 0u);
}

}  // namespace
}  // namespace platform_core_test
