// The entry publishes the protocol on its image handle with a complete
// identity record, read here the way an application reads it: by offset.
#include <cstring>
#include <ostream>

#include "ServiceFixture.h"
#include "support/ByteAccess.h"
#include "support/CaseName.h"

namespace fwtest {
namespace {

using fwtest::PrintTo;

std::string StringAt(const uint8_t *record, size_t offset) {
  return reinterpret_cast<const char *>(At<uint64_t>(record, offset));
}

// 87D4C966-0B3D-486B-8D53-E5D1C9D82E40 as it lies in memory, written out
// here rather than taken from the header under test.
constexpr uint8_t kFlashUpdateGuidBytes[16] = {0x66, 0xC9, 0xD4, 0x87, 0x3D, 0x0B, 0x6B, 0x48,
                                               0x8D, 0x53, 0xE5, 0xD1, 0xC9, 0xD8, 0x2E, 0x40};

EFI_GUID FlashUpdateGuid() {
  EFI_GUID guid;
  std::memcpy(&guid, kFlashUpdateGuidBytes, sizeof guid);
  return guid;
}

using EntryTest = ServiceTest;

TEST_F(EntryTest, ProtocolGuidIsTheDocumentedOne) {
  void *onHandle = nullptr;
  ASSERT_EQ(platform_->Protocols().Handle(driver_.imageHandle, FlashUpdateGuid(), &onHandle), EFI_SUCCESS);
  EXPECT_EQ(onHandle, app_->Protocol());
}

// The entry's status is the installation's: a driver whose protocol could
// not be published fails to start.
TEST(DriverEntryTest, FailedInstallationIsTheEntryStatus) {
  for (EFI_STATUS status : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}) {
    platform::Platform platform;
    platform.Protocols().FailInstalls(FlashUpdateGuid(), 1, status);
    const platform::LoadedDriver driver = platform.LoadDriver(platform::Platform::DriverPath("Flashwright"));
    ASSERT_TRUE(driver.started) << driver.error;
    EXPECT_EQ(driver.entryStatus, status);
    EXPECT_EQ(platform.Protocols().InjectedInstallFailures(), 1u);
    EXPECT_TRUE(platform.Protocols().HandlesWith(FlashUpdateGuid()).empty());
  }
}

// The protocol's result codes, each against its value written out here: a
// typo in the header would otherwise move the code and every check with it.
struct CodeCase {
  const char *name;
  uint32_t inHeader;
  uint32_t documented;
};

class ResultCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, HasItsDocumentedValue) { EXPECT_EQ(GetParam().inHeader, GetParam().documented); }

INSTANTIATE_TEST_SUITE_P(Codes, ResultCodeTest,
                         ::testing::Values(CodeCase{"Ok", UPDATE_OK, 0x00000000u},
                                           CodeCase{"TagProject", UPDATE_ERR_TAG_PROJECT, 0x80000002u},
                                           CodeCase{"TagProject2", UPDATE_ERR_TAG_PROJECT2, 0x80000003u},
                                           CodeCase{"TagVendor", UPDATE_ERR_TAG_VENDOR, 0x80000004u},
                                           CodeCase{"ImageOutdated", UPDATE_ERR_IMAGE_OUTDATED, 0x80000005u},
                                           CodeCase{"TagMissing", UPDATE_ERR_TAG_MISSING, 0x80000010u},
                                           CodeCase{"OutOfResources", UPDATE_ERR_OUT_OF_RESOURCES, 0x80000020u},
                                           CodeCase{"CallerRevision", UPDATE_ERR_CALLER_REVISION, 0x80000022u},
                                           CodeCase{"SecureLoad", UPDATE_ERR_SECURE_LOAD, 0x80001001u},
                                           CodeCase{"SecurityVerify", UPDATE_ERR_SECURITY_VERIFY, 0x80001002u}),
                         fwtest::CaseName());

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
  const auto *record =
      reinterpret_cast<const uint8_t *>(At<uint64_t>(reinterpret_cast<const uint8_t *>(app_->Protocol()), 8));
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
