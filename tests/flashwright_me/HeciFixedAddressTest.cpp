// A client whose properties reply sets the fixed-address byte but leaves its
// own address byte 0 is not found: the address byte is checked before the
// fixed address is taken, so nothing is ever sent to it (as to ME address 0,
// which is the bus).
#include <gtest/gtest.h>

#include "flashwright_me/MeFixture.h"

namespace metest {
namespace {

TEST_F(MeTest, AFixedAddressClientWithAddressByteZeroIsNotFound) {
  me_.SetFwuAdvertisedAddressing(0, pb::ManagementEngine::kFwuAddress);
  Outcome o = Run(ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))));
  ASSERT_TRUE(o.update.has_value());
  for (const std::string &request : me_.Requests()) EXPECT_NE(request.rfind("fwu", 0), 0u) << request;
  EXPECT_TRUE(me_.Transfers().empty());
  EXPECT_TRUE(me_.Violations().empty()) << me_.Violations().front();
  EXPECT_EQ(pb::VersionText(me_.State().Find("FTPR")->version), pb::VersionText(kRunning));
  EXPECT_GE(o.pendingAfterUpdate, 0);
  EXPECT_GT(o.blocksWritten, 0u) << "the BIOS regions are written all the same";
}

}  // namespace
}  // namespace metest
