// StatusText is overwritten from its start, never appended to: a shorter
// message leaves the tail of a longer one behind its terminator.
#include <cstring>
#include <string>

#include "ServiceFixture.h"

namespace fwtest {
namespace {

using StatusTextTest = ServiceTest;

TEST_F(StatusTextTest, ShorterMessageLeavesTheTailBehindItsTerminator) {
  app_->SetCallerRevision(0x0202);
  ASSERT_EQ(Validate(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  const std::string longer = "Image validation sucessfully completed. ";
  ASSERT_EQ(app_->StatusText(), longer);

  const auto noMagic = fixtures::UpdateImageBuilder().WithoutMagic().SignedHeader(0xD10000).Build();
  ASSERT_EQ(Update(noMagic.data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_ERR_SECURE_LOAD);
  const std::string shorter = "Failed to securely load BIOS.";
  EXPECT_EQ(app_->StatusText(), shorter);

  const auto *text = reinterpret_cast<const char *>(app_->Identity().statusTextAddress);
  EXPECT_EQ(text[shorter.size()], '\0');
  EXPECT_EQ(std::string(text + shorter.size() + 1), longer.substr(shorter.size() + 1));
  EXPECT_EQ(text[longer.size()], '\0');
  for (size_t i = longer.size(); i < STATUS_TEXT_SIZE; ++i) EXPECT_EQ(text[i], '\0') << "byte " << i;
}

}  // namespace
}  // namespace fwtest
