#include "flashwright_me/MeFixture.h"

#include <algorithm>

extern "C" {
#include "board/ResetTrigger.h"
}
#include "platform/board/MePartitionCheck.h"

namespace metest {

MeTest *MeTest::self_ = nullptr;

VOID EFIAPI MeTest::OnProgress(CONST VOID *Record) {
  if (self_ != nullptr && self_->current_ != nullptr)
    self_->current_->pendingSeen.push_back(self_->app_->PendingUnits());
}

void MeTest::Shutdown() {
  // The application was built on the platform, so it has to go first.
  app_.reset();
  platform_.reset();
  self_ = nullptr;
}

Outcome MeTest::Run(const std::vector<uint8_t> &image) {
  Shutdown();
  platform_ = std::make_unique<platform::Platform>();
  board_->Attach(*platform_);
  if (beforeLoad_) beforeLoad_(*platform_);
  platform::LoadedDriver driver = platform_->LoadDriver(platform::Platform::DriverPath("Flashwright"));
  EXPECT_TRUE(driver.started);
  app_ = std::make_unique<platform::UpdateApplication>(*platform_);
  self_ = this;
  Outcome outcome;
  if (!app_->Locate()) {
    ADD_FAILURE() << "FLASH_UPDATE_PROTOCOL is not installed";
    return outcome;
  }
  app_->SetCallerRevision(0x0202);
  outcome.validate = app_->Validate(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  outcome.pendingAfterValidate = app_->PendingUnits();
  // Update stays empty here, which tells "never called" from a failing status.
  if (outcome.validate != UPDATE_OK) return outcome;
  current_ = &outcome;
  const uint64_t start = platform_->Time().NowNs();
  outcome.update = app_->Update(image.data(), OnProgress, UPDATE_FLAG_VERIFY_IN_VALIDATE);
  outcome.elapsedNs = platform_->Time().NowNs() - start;
  // The Outcome is a local of this function, so the pointer to it must not outlive the call.
  current_ = nullptr;
  outcome.pendingAfterUpdate = app_->PendingUnits();
  outcome.blocksWritten = board_->Service().BlocksWritten();
  return outcome;
}

std::optional<uint32_t> MeTest::UpdateAgain(const std::vector<uint8_t> &image) {
  if (!app_ || platform_->Ended()) {
    ADD_FAILURE() << "no boot to update in";
    return std::nullopt;
  }
  return app_->Update(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
}

bool MeTest::TriggerReset() {
  static int trigger = 0;
  // A null handle makes InstallProtocolInterface create a new one.
  EFI_HANDLE handle = nullptr;
  platform_->Call([&] {
    platform_->BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gResetTriggerProtocolGuid),
                                                        EFI_NATIVE_INTERFACE, &trigger);
  });
  return platform_->Ended() && platform_->Result().kind == platform::BootResult::Kind::Reset;
}

std::vector<uint8_t> ImageWithMe(const std::vector<uint8_t> &meImage, fwtest::MeFileForm form) {
  return fwtest::LargeImageWithMeArea(fwtest::BuildVolume({fwtest::BuildMeFile(meImage, form)}));
}

std::vector<std::string> SentPartitions(const pb::ManagementEngine &me) {
  std::vector<std::string> names;
  if (me.Transfers().empty()) return names;
  for (const auto &p : pb::WalkPartitions(me.Transfers().back().data).partitions) names.push_back(p.name);
  return names;
}

// Matches by prefix: "fwu start" also finds a line that goes on with arguments.
bool Sent(const pb::ManagementEngine &me, const std::string &request) {
  const auto &r = me.Requests();
  return std::any_of(r.begin(), r.end(), [&](const std::string &line) { return line.rfind(request, 0) == 0; });
}

}  // namespace metest
