// The two update procedures refuse an image by its size before they read
// any of it: under 48 bytes is out of bounds, and from 48 bytes on an image
// that is neither a table nor a bare partition is of an unknown format.
// Both answers come before any message to the ME, so the procedures run
// directly here.
#include <gtest/gtest.h>

#include <vector>

#include "flashwright/me/MeImage.h"
#include "flashwright/me/MeProcedures.h"
#include "support/CaseName.h"

namespace metest {
namespace {

struct FloorRow {
  const char *name;
  uint32_t size;
  MEU_STATUS full, partition;
};

class MeUpdateFloor : public ::testing::TestWithParam<FloorRow> {};

TEST_P(MeUpdateFloor, SizeDecidesBeforeTheFormat) {
  std::vector<uint8_t> image(GetParam().size, 0x5A);
  EXPECT_EQ(UpdateMeFull(image.data(), GetParam().size, nullptr, nullptr), GetParam().full);
  EXPECT_EQ(UpdateMePartition(image.data(), GetParam().size, ME_FOURCC('I', 'S', 'H', 'C'), 0, nullptr),
            GetParam().partition);
}

INSTANTIATE_TEST_SUITE_P(Rows, MeUpdateFloor,
                         ::testing::Values(FloorRow{"OneByte", 1, MEU_IMAGE_BOUNDS, MEU_IMAGE_BOUNDS},
                                           FloorRow{"JustUnderTheFloor", 47, MEU_IMAGE_BOUNDS, MEU_IMAGE_BOUNDS},
                                           FloorRow{"AtTheFloor", 48, MEU_IMAGE_FORMAT, MEU_IMAGE_FORMAT},
                                           FloorRow{"SixtyBytesWithoutMagic", 60, MEU_IMAGE_FORMAT, MEU_IMAGE_FORMAT},
                                           FloorRow{"UnderTheOldEightyByteFloor", 79, MEU_IMAGE_FORMAT,
                                                    MEU_IMAGE_FORMAT}),
                         fwtest::CaseName());

}  // namespace
}  // namespace metest
