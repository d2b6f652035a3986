// Lengths the driver reads from outside (the image's sections, the ME's
// client properties) never size an allocation before they are confirmed or
// bounded: a pool request of the hostile size would fail here, and the test
// sees that it was made.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
}
#include "flashwright_me/MeFixture.h"

namespace metest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHostileLength = 0xFFFFF000u;
// File header (24) and compression section header (4): the section's
// UncompressedLength.
constexpr size_t kUncompressedLengthAt = 24 + 4;

class MeAllocationBoundTest : public MeTest {
 protected:
  // Every pool request of kHostileLength bytes fails; InjectedFailures counts them.
  void FailHostileAllocations() {
    beforeLoad_ = [](platform::Platform &p) { p.Memory().FailAllOfSize(kHostileLength); };
  }
};

TEST_F(MeAllocationBoundTest, ADeclaredUncompressedLengthIsCheckedBeforeItIsAllocated) {
  Bytes file = fwtest::BuildMeFile(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer)), fwtest::MeFileForm::Compressed);
  std::memcpy(file.data() + kUncompressedLengthAt, &kHostileLength, sizeof kHostileLength);
  FailHostileAllocations();
  Outcome o = Run(fwtest::LargeImageWithMeArea(fwtest::BuildVolume({file})));
  EXPECT_EQ(platform_->Memory().InjectedFailures(), 0u) << "the declared length was allocated";
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_FALSE(Sent(me_, "fwu start")) << "a stream that decompresses to another length is refused";
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

// The same file with its true length still goes through after the check.
TEST_F(MeAllocationBoundTest, ACompressedFileOfTheRightLengthStillUpdates) {
  FailHostileAllocations();
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer)), fwtest::MeFileForm::Compressed));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_TRUE(Sent(me_, "fwu start"));
  EXPECT_EQ(me_.Transfers().back().refusal, "");
}

// A firmware-update client that advertises a huge maximum message length:
// the connection holds the bound, the receive buffers and data chunks stay
// within it, and the update completes.
TEST_F(MeAllocationBoundTest, AnAdvertisedMaximumMessageLengthIsBoundedWhenConnecting) {
  me_.SetFwuMaxMessageLength(kHostileLength);
  FailHostileAllocations();
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))));
  EXPECT_EQ(platform_->Memory().InjectedFailures(), 0u) << "the advertised length was allocated";
  ASSERT_EQ(o.update, UPDATE_OK);
  ASSERT_EQ(me_.Transfers().size(), 1u);
  EXPECT_EQ(me_.Transfers()[0].refusal, "");
  for (uint32_t chunk : me_.Transfers()[0].chunkSizes) EXPECT_LE(chunk, 0x11000u);
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

// A client that advertises less than the bound keeps its own length.
TEST_F(MeAllocationBoundTest, ASmallerMaximumMessageLengthIsKept) {
  me_.SetFwuMaxMessageLength(0x400);
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))));
  ASSERT_EQ(o.update, UPDATE_OK);
  ASSERT_EQ(me_.Transfers().size(), 1u);
  for (uint32_t chunk : me_.Transfers()[0].chunkSizes) EXPECT_LE(chunk, 0x400u - FWU_DATA_HEADER_LENGTH);
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
}

}  // namespace
}  // namespace metest
