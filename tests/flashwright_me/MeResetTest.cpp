// The reset the ME's end reply asks for: armed for any reset-required word
// but 0, and run by a notification at TPL_CALLBACK once the trigger protocol
// is installed.
#include <gtest/gtest.h>

extern "C" {
#include "board/ResetTrigger.h"
}
#include "flashwright_me/MeFixture.h"
#include "support/CaseName.h"

namespace metest {
namespace {

std::vector<uint8_t> NewerImage() { return ImageWithMe(fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer))); }

struct WordCase {
  const char *name;
  uint32_t word;
};

class MeResetWordTest : public MeTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(MeResetWordTest, AnyWordButZeroArmsTheReset) {
  me_.SetResetRequired(GetParam().word);
  Outcome o = Run(NewerImage());
  ASSERT_EQ(o.update, UPDATE_OK);
  ASSERT_TRUE(me_.EndReplyRead());
  EXPECT_EQ(TriggerReset(), GetParam().word != 0);
}

INSTANTIATE_TEST_SUITE_P(Words, MeResetWordTest,
                         ::testing::Values(WordCase{"Zero", 0}, WordCase{"One", 1}, WordCase{"Two", 2},
                                           WordCase{"Bit8", 0x100}, WordCase{"Bit31", 0x80000000u},
                                           WordCase{"AllOnes", 0xFFFFFFFFu}),
                         fwtest::CaseName());

// Installed from code running at TPL_CALLBACK, the trigger resets nothing
// until the level drops below it again: the notification runs at that level.
TEST_F(MeTest, TheResetRunsAtTplCallback) {
  Outcome o = Run(NewerImage());
  ASSERT_EQ(o.update, UPDATE_OK);
  EFI_BOOT_SERVICES *bs = platform_->BootServices();
  static int trigger = 0;
  bool installedRaised = false;
  bool endedRaised = true;
  platform_->Call([&] {
    const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
    EFI_HANDLE handle = nullptr;
    bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gResetTriggerProtocolGuid), EFI_NATIVE_INTERFACE,
                                 &trigger);
    installedRaised = true;
    endedRaised = platform_->Ended();
    bs->RestoreTPL(old);
  });
  EXPECT_TRUE(installedRaised) << "the reset ran inside the install, above TPL_CALLBACK";
  EXPECT_FALSE(endedRaised);
  ASSERT_TRUE(platform_->Ended());
  EXPECT_EQ(Result().kind, platform::BootResult::Kind::Reset);
  EXPECT_EQ(Result().resetType, EfiResetPlatformSpecific);
}

}  // namespace
}  // namespace metest
