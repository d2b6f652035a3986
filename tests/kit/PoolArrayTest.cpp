// GrowPoolArray over the platform's pool: contents kept, the new tail zeroed,
// the old array freed; every refusal leaves the caller's array as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "KitPlatformFixture.h"
#include "support/CaseName.h"
#include "kit/Memory.h"
#include "kit/PoolArray.h"

namespace {

using fwtest::PrintTo;

constexpr UINTN kMax = std::numeric_limits<UINTN>::max();

class GrowPoolArrayTest : public KitOverPlatform {
 protected:
  void TearDown() override {
    FreePool(array);
    EXPECT_TRUE(p.Memory().Faults().empty()) << p.Memory().Faults().front();
  }
  // An array of `count` 8-byte elements holding 1, 2, 3, ...
  void Fill(UINTN count) {
    ASSERT_EQ(GrowPoolArray(&array, 0, count, sizeof(uint64_t)), EFI_SUCCESS);
    for (UINTN i = 0; i < count; ++i) Elements()[i] = i + 1;
  }
  uint64_t *Elements() { return static_cast<uint64_t *>(array); }

  VOID *array = nullptr;
};

TEST_F(GrowPoolArrayTest, FirstGrowthAllocatesAZeroedArray) {
  ASSERT_EQ(GrowPoolArray(&array, 0, 4, sizeof(uint64_t)), EFI_SUCCESS);
  const platform::Allocation *block = p.Memory().Find(array);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 4 * sizeof(uint64_t));
  EXPECT_EQ(block->type, EfiBootServicesData);
  for (UINTN i = 0; i < 4; ++i) EXPECT_EQ(Elements()[i], 0u) << i;
}

TEST_F(GrowPoolArrayTest, KeepsTheElementsInUseZeroesTheRestAndFreesTheOldArray) {
  Fill(4);
  VOID *old = array;
  const size_t live = p.Memory().Live().size();
  // Three in use: the fourth is not carried over.
  ASSERT_EQ(GrowPoolArray(&array, 3, 8, sizeof(uint64_t)), EFI_SUCCESS);
  EXPECT_NE(array, old);
  EXPECT_EQ(p.Memory().Find(old), nullptr) << "the old array was not freed";
  EXPECT_EQ(p.Memory().Live().size(), live);
  ASSERT_NE(p.Memory().Find(array), nullptr);
  EXPECT_EQ(p.Memory().Find(array)->size, 8 * sizeof(uint64_t));
  const uint64_t expected[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(array, expected, sizeof(expected)), 0);
}

TEST_F(GrowPoolArrayTest, NoMemoryLeavesTheArrayAsItWas) {
  Fill(2);
  VOID *old = array;
  p.Memory().FailAllocationNumber(p.Memory().Requests() + 1);
  EXPECT_EQ(GrowPoolArray(&array, 2, 4, sizeof(uint64_t)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.Memory().InjectedFailures(), 1u);
  EXPECT_EQ(array, old);
  ASSERT_NE(p.Memory().Find(array), nullptr) << "the old array was freed";
  EXPECT_EQ(Elements()[0], 1u);
  EXPECT_EQ(Elements()[1], 2u);
}

struct Refusal {
  const char *name;
  UINTN count;
  UINTN newCapacity;
  UINTN elementSize;
};

class GrowPoolArrayRefusal : public GrowPoolArrayTest, public ::testing::WithParamInterface<Refusal> {};

// Refused before the pool is asked, so no size is ever wrapped into a small
// block that the caller would then write past.
TEST_P(GrowPoolArrayRefusal, AsksThePoolForNothing) {
  const Refusal &c = GetParam();
  Fill(2);
  VOID *old = array;
  const uint64_t requests = p.Memory().Requests();
  EXPECT_EQ(GrowPoolArray(&array, c.count, c.newCapacity, c.elementSize), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.Memory().Requests(), requests);
  EXPECT_EQ(array, old);
  EXPECT_NE(p.Memory().Find(array), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrowPoolArrayRefusal,
                         ::testing::Values(Refusal{"size_overflows_by_one_element", 2, kMax / 8 + 1, 8},
                                           Refusal{"size_would_wrap_to_zero", 2, (kMax / 16 + 1) * 2, 8},
                                           Refusal{"capacity_times_large_element", 2, 3, kMax / 2},
                                           Refusal{"capacity_below_count", 2, 1, 8}, Refusal{"zero_capacity", 0, 0, 8},
                                           Refusal{"zero_element_size", 2, 4, 0}),
                         fwtest::CaseName());

TEST_F(GrowPoolArrayTest, LargestSizeThatFitsIsAskedFor) {
  Fill(2);
  // kMax / 8 elements of 8 bytes do not overflow: the pool is asked (and
  // has no such memory), so the refusal comes from the pool.
  p.Memory().FailAllocationNumber(p.Memory().Requests() + 1);
  const uint64_t requests = p.Memory().Requests();
  EXPECT_EQ(GrowPoolArray(&array, 2, kMax / 8, 8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.Memory().Requests(), requests + 1);
}

}  // namespace
