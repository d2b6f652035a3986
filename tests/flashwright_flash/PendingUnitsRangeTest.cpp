// A caller may leave any value in PendingUnits before Update. The passes'
// sums then run past INT32_MAX or INT32_MIN; they wrap around in 32 bits
// (the counter's own word), never stop at a bound and never are undefined
// behaviour (the sanitizer build checks that).
#include <cstdint>
#include <limits>

#include "FlashFixture.h"
#include "support/CaseName.h"

namespace flashtest {
namespace {

using fwtest::PrintTo;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Independent of the driver: what a 32-bit word holds after adding delta.
int32_t Wrapped(int32_t start, int64_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(start) + delta));
}

struct RangeCase {
  const char *name;
  int32_t start;     // left in the counter by the caller
  bool countOnly;    // Update with UPDATE_FLAG_COUNT_ONLY (adds) or an update pass (subtracts)
  int32_t expected;  // after the call
};

// The update pass writes one block of one 4 KiB unit and takes the ME's
// share off: 1 + 1536 units down. A count-only Update adds the whole table:
// 3024 + 1536 units up.
constexpr int64_t kDown = -(1 + int64_t{kMeUnits});
constexpr int64_t kUp = int64_t{kRegionUnits} + kMeUnits;

class PendingUnitsRangeTest : public FlashTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PendingUnitsRangeTest, SumsWrapInThirtyTwoBits) {
  const RangeCase &c = GetParam();
  const std::vector<uint8_t> image = PackageImage().Add({0x0, 0x1000}).Build();
  ASSERT_EQ(Validate(image), UPDATE_OK);
  *app_->Protocol()->Identity->PendingUnits = c.start;
  const uint32_t flags = c.countOnly ? UPDATE_FLAG_COUNT_ONLY : 0;
  ASSERT_EQ(app_->Update(image.data(), nullptr, flags), std::optional<uint32_t>(UPDATE_OK));
  EXPECT_EQ(PendingUnits(), c.expected);
  EXPECT_EQ(PendingUnits(), Wrapped(c.start, c.countOnly ? kUp : kDown));
  EXPECT_EQ(board_->Service().BlocksWritten(), c.countOnly ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, PendingUnitsRangeTest,
    ::testing::Values(
        // Update passes, counting down.
        RangeCase{"DownFromMinWraps", kMin, false, kMax - 1536},
        RangeCase{"DownFromJustAboveMinWraps", kMin + 1, false, kMax - 1535},
        RangeCase{"DownToExactlyMin", kMin + 1537, false, kMin}, RangeCase{"DownFromMax", kMax, false, kMax - 1537},
        RangeCase{"DownFromZeroGoesNegative", 0, false, -1537}, RangeCase{"DownFromMinusOne", -1, false, -1538},
        // Count-only Update calls, counting up without a reset.
        RangeCase{"UpFromMaxWraps", kMax, true, kMin + 4559},
        RangeCase{"UpFromJustBelowMaxWraps", kMax - 1, true, kMin + 4558},
        RangeCase{"UpToExactlyMax", kMax - 4560, true, kMax}, RangeCase{"UpFromMin", kMin, true, kMin + 4560},
        RangeCase{"UpFromMinusOneCrossesZero", -1, true, 4559}),
    fwtest::CaseName());

}  // namespace
}  // namespace flashtest
