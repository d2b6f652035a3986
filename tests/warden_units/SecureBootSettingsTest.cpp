// What the verification trigger sets up, read where the verification handler
// reads it: the "SecureBootSetup" record with bytes 3 to 6 forced to 0, 4, 4,
// 4 whatever the variable holds, SecureBootEnabled from "SecureBoot", the
// signature service, and the verification handler's row between the
// connect-policy and measurement handlers.
#include <ostream>
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/dxe/PlatformProtocols.h"
#include "uefi/Protocol/SignatureService.h"
#include "warden/dispatch/Registrations.h"
#include "warden/measure/MeasureImageHandler.h"
#include "warden/verify/VerifyImageHandler.h"
#include "warden_units/WardenUnits.h"

namespace {

using fwtest::PrintTo;

constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
using Record = std::array<UINT8, 8>;

class SecureBootSettings : public warden_units::WardenUnitTest {
 protected:
  // Start-up steps 4 to 6, in the entry's order.
  static void RegisterHandlersAtStartUp() {
    // The trigger is armed between the two registrations, but it adds its row only when it
    // arrives. By then both other handlers are in the table, so the tests can see that the row is
    // placed by its mask and not by the time of registration.
    RegisterConnectPolicyHandler();
    ArmVerificationTrigger();
    RegisterMeasureImageHandler();
  }
  static Record SetupRecordBytes() {
    Record bytes{};
    // Copies exactly eight bytes out of the module's global record, so the result is a snapshot
    // that a later trigger cannot alter.
    std::memcpy(bytes.data(), SecureBootSetupRecord, bytes.size());
    return bytes;
  }

  void PutSetup(const std::vector<uint8_t> &data) {
    p.Vars().Put(u"SecureBootSetup", gSecureBootSetupVariableGuid, kAttributes, data);
  }
  void PutSecureBoot(const std::vector<uint8_t> &data) {
    p.Vars().Put(u"SecureBoot", gEfiGlobalVariableGuid, kAttributes, data);
  }
  EFI_STATUS Trigger() { return platform::dxe::InstallVerificationTrigger(p); }

  // Lists the operation masks in run order, so one comparison checks the number of rows, their
  // order and their masks.
  static std::vector<UINT32> Masks() {
    std::vector<UINT32> masks;
    for (const auto &row : warden_units::RegistryRows()) masks.push_back(row.Operations);
    return masks;
  }
};

struct SetupCase {
  const char *name;
  std::optional<std::vector<uint8_t>> variable;
  Record expected;
};
// Printed as its name, so test names stay short and stable.

class SetupRecord : public SecureBootSettings, public ::testing::WithParamInterface<SetupCase> {};

// The variable is written before start-up, yet the record must still be all zero until the trigger
// arrives. For "eight_bytes", 1, 2, 3, 0xAA, 0xBB, 0xCC, 0xDD, 8 becomes 1, 2, 3, 0, 4, 4, 4, 8:
// bytes 0 to 2 and byte 7 come from the variable, and the other four are overwritten.
TEST_P(SetupRecord, BytesThreeToSixAreZeroAndThePolicies) {
  const SetupCase &c = GetParam();
  if (c.variable) PutSetup(*c.variable);
  RegisterHandlersAtStartUp();
  EXPECT_EQ(SetupRecordBytes(), (Record{}));  // nothing read before the trigger
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SetupRecordBytes(), c.expected);
}

// A short variable fills the front of the record and leaves the rest zero, so 9, 8, 7 gives 9, 8,
// 7, 0, 4, 4, 4, 0. One byte too many is treated differently: none of the nine 0x55 bytes reach
// the record, and the result equals that of a missing variable.
INSTANTIATE_TEST_SUITE_P(
    Variables, SetupRecord,
    ::testing::Values(
        SetupCase{"eight_bytes", std::vector<uint8_t>{1, 2, 3, 0xAA, 0xBB, 0xCC, 0xDD, 8}, {1, 2, 3, 0, 4, 4, 4, 8}},
        SetupCase{"all_ones", std::vector<uint8_t>(8, 0xFF), {0xFF, 0xFF, 0xFF, 0, 4, 4, 4, 0xFF}},
        SetupCase{"policies_already_zero", std::vector<uint8_t>(8, 0), {0, 0, 0, 0, 4, 4, 4, 0}},
        SetupCase{"shorter_than_eight_bytes", std::vector<uint8_t>{9, 8, 7}, {9, 8, 7, 0, 4, 4, 4, 0}},
        SetupCase{"longer_than_eight_bytes", std::vector<uint8_t>(9, 0x55), {0, 0, 0, 0, 4, 4, 4, 0}},
        SetupCase{"missing", std::nullopt, {0, 0, 0, 0, 4, 4, 4, 0}}),
    fwtest::CaseName());

struct EnabledCase {
  const char *name;
  std::optional<std::vector<uint8_t>> variable;
  UINT8 expected;
};
// Printed as its name, so test names stay short and stable.

class SecureBootMode : public SecureBootSettings, public ::testing::WithParamInterface<EnabledCase> {};

// Only byte 0 decides, so {0, 1} reads as off. A missing variable leaves the value at 1, which is
// also what BindAndReset sets, so absence counts as enabled.
TEST_P(SecureBootMode, IsTheFirstByteOfSecureBootOrOn) {
  const EnabledCase &c = GetParam();
  if (c.variable) PutSecureBoot(*c.variable);
  RegisterHandlersAtStartUp();
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SecureBootEnabled, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Variables, SecureBootMode,
                         ::testing::Values(EnabledCase{"off", std::vector<uint8_t>{0}, 0},
                                           EnabledCase{"on", std::vector<uint8_t>{1}, 1},
                                           EnabledCase{"first_byte_counts", std::vector<uint8_t>{0, 1}, 0},
                                           EnabledCase{"missing", std::nullopt, 1}),
                         fwtest::CaseName());

TEST_F(SecureBootSettings, TheVariableBufferIsFreed) {
  PutSecureBoot({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  RegisterHandlersAtStartUp();
  // Counted after start-up, so the registry's array is already included and only blocks left
  // behind by the trigger could change the number.
  size_t before = p.Memory().Live().size();
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  // One more row fits the registry's first array: nothing stays allocated.
  EXPECT_EQ(p.Memory().Live().size(), before);
}

// The service is installed before start-up, but the pointer must stay null until the trigger
// arrives. It then refers to this test's local object, and BindAndReset sets it back to null
// before the next test can follow it.
TEST_F(SecureBootSettings, SignatureServiceIsLocatedWhenTheTriggerArrives) {
  SIGNATURE_SERVICE_PROTOCOL service{};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(p.BootServices()->InstallProtocolInterface(&handle, &gSignatureServiceProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &service),
            EFI_SUCCESS);
  RegisterHandlersAtStartUp();
  EXPECT_EQ(SignatureService, nullptr);
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SignatureService, &service);
}

// Failing to find the service does not stop the registration: the 0x80000001 row still appears
// between the other two.
TEST_F(SecureBootSettings, WithoutTheSignatureServiceItStaysNullAndVerificationIsStillRegistered) {
  RegisterHandlersAtStartUp();
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SignatureService, nullptr);
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x00000009, 0x80000001, 0x80000004}));
}

TEST_F(SecureBootSettings, RowsAndMasksBeforeAndAfterTheTrigger) {
  RegisterHandlersAtStartUp();
  auto rows = warden_units::RegistryRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Operations, 0x00000009u);
  EXPECT_EQ(rows[0].Handler, ConnectPolicyHandler);
  EXPECT_EQ(rows[1].Operations, 0x80000004u);
  EXPECT_EQ(rows[1].Handler, MeasureImageHandler);

  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  // RegistryRows returns a copy, so the rows must be read again to see what the trigger added.
  rows = warden_units::RegistryRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Handler, ConnectPolicyHandler);
  EXPECT_EQ(rows[1].Operations, 0x80000001u);  // registered last, runs before measurement
  EXPECT_EQ(rows[1].Handler, VerifyImageHandler);
  EXPECT_EQ(rows[2].Handler, MeasureImageHandler);
}

// Both variables change between two triggers, so a second read would show. The record would become
// 7, 7, 7, 0, 4, 4, 4, 7 and SecureBootEnabled 1, and a repeated registration would add a fourth
// row.
TEST_F(SecureBootSettings, LaterTriggersChangeNothing) {
  PutSetup({1, 2, 3, 9, 9, 9, 9, 8});
  PutSecureBoot({0});
  RegisterHandlersAtStartUp();
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  PutSetup({7, 7, 7, 7, 7, 7, 7, 7});
  PutSecureBoot({1});
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SetupRecordBytes(), (Record{1, 2, 3, 0, 4, 4, 4, 8}));
  EXPECT_EQ(SecureBootEnabled, 0);
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x00000009, 0x80000001, 0x80000004}));
}

// The first trigger arrives while nothing is waiting for it, so the 0 in "SecureBoot" goes unread
// and no verification row appears. Arming does not catch up with it; only the next installation
// does the set-up.
TEST_F(SecureBootSettings, ATriggerInstalledBeforeArmingIsNotSeen) {
  PutSecureBoot({0});
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  RegisterHandlersAtStartUp();
  EXPECT_EQ(SecureBootEnabled, 1);
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x00000009, 0x80000004}));
  ASSERT_EQ(Trigger(), EFI_SUCCESS);
  EXPECT_EQ(SecureBootEnabled, 0);
  EXPECT_EQ(Masks(), (std::vector<UINT32>{0x00000009, 0x80000001, 0x80000004}));
}

}  // namespace
