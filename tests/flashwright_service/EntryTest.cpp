// The entry publishes the protocol on its image handle with a complete
// identity record, read here the way an application reads it: by offset.
#include <cstring>

#include "ServiceFixture.h"
#include "support/ByteAccess.h"

namespace fwtest {
namespace {

std::string StringAt(const uint8_t *record, size_t offset) {
  return reinterpret_cast<const char *>(At<uint64_t>(record, offset));
}

using EntryTest = ServiceTest;

TEST_F(EntryTest, ProtocolIsInstalledOnTheImageHandle) {
  void *onHandle = nullptr;
  ASSERT_EQ(platform_->Protocols().Handle(driver_.imageHandle, gFlashUpdateProtocolGuid, &onHandle), EFI_SUCCESS);
  EXPECT_EQ(onHandle, app_->Protocol());
  EXPECT_EQ(platform_->Protocols().HandlesWith(gFlashUpdateProtocolGuid).size(), 1u);

  const auto *protocol = reinterpret_cast<const uint8_t *>(app_->Protocol());
  EXPECT_EQ(At<uint64_t>(protocol, 0), 1u);
  EXPECT_NE(At<uint64_t>(protocol, 8), 0u);
  EXPECT_EQ(At<uint64_t>(protocol, 16), reinterpret_cast<uint64_t>(app_->Protocol()->Update));
  EXPECT_EQ(At<uint64_t>(protocol, 24), reinterpret_cast<uint64_t>(app_->Protocol()->Validate));
  EXPECT_NE(app_->Protocol()->Update, nullptr);
  EXPECT_NE(app_->Protocol()->Validate, nullptr);
  EXPECT_NE(reinterpret_cast<void *>(app_->Protocol()->Update), reinterpret_cast<void *>(app_->Protocol()->Validate));
}

TEST_F(EntryTest, IdentityRecordByOffset) {
  const auto *record = reinterpret_cast<const uint8_t *>(At<uint64_t>(reinterpret_cast<const uint8_t *>(app_->Protocol()), 8));
  EXPECT_EQ(record[0], 2u);
  EXPECT_EQ(StringAt(record, 1), "VX3318QL");
  EXPECT_EQ(StringAt(record, 9), "VX3318QL");
  EXPECT_EQ(StringAt(record, 17), "ORVA");
  EXPECT_EQ(StringAt(record, 25), "3");
  EXPECT_EQ(StringAt(record, 33), "05");
  EXPECT_EQ(At<uint32_t>(record, 41), 0u);
  EXPECT_EQ(At<uint32_t>(record, 45), 0u);
  std::string date = StringAt(record, 49);
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[2], '/');
  EXPECT_EQ(date[5], '/');
  EXPECT_EQ(At<uint32_t>(record, 57), 0x00A00000u);
  EXPECT_EQ(StringAt(record, 77), "VX3318QL");

  // Three separately stored copies of the project name.
  uint64_t p1 = At<uint64_t>(record, 1), p2 = At<uint64_t>(record, 9), p3 = At<uint64_t>(record, 77);
  EXPECT_NE(p1, p2);
  EXPECT_NE(p1, p3);
  EXPECT_NE(p2, p3);

  // The three words as they are at load.
  const auto *callerRevision = reinterpret_cast<const uint32_t *>(At<uint64_t>(record, 61));
  const auto *pendingUnits = reinterpret_cast<const int32_t *>(At<uint64_t>(record, 69));
  const auto *statusText = reinterpret_cast<const uint8_t *>(At<uint64_t>(record, 85));
  EXPECT_EQ(*callerRevision, 0xFFFFFFFFu);
  EXPECT_EQ(*pendingUnits, 0);
  for (size_t i = 0; i < STATUS_TEXT_SIZE; ++i) ASSERT_EQ(statusText[i], 0) << "byte " << i;

  // The last field ends the 93-byte record: the facade reads the same values.
  platform::IdentityView view = app_->Identity();
  EXPECT_EQ(view.statusTextAddress, At<uint64_t>(record, 85));
  EXPECT_EQ(view.projectName3, "VX3318QL");
}

TEST_F(EntryTest, CallerRevisionWrittenThroughTheRecordIsWhatTheDriverReads) {
  // Refused at load, accepted once the caller stores a revision of its own.
  EXPECT_EQ(Validate(SmallImage().data(), 0), UPDATE_ERR_CALLER_REVISION);
  app_->SetCallerRevision(0x0202);
  EXPECT_EQ(app_->CallerRevision(), 0x0202u);
  EXPECT_NE(Validate(SmallImage().data(), 0), UPDATE_ERR_CALLER_REVISION);
  // The driver never writes it.
  EXPECT_EQ(app_->CallerRevision(), 0x0202u);
}

}  // namespace
}  // namespace fwtest
