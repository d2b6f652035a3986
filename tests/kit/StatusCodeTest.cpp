// Status-code reporting through a status-code runtime protocol installed in
// the platform's protocol database.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "KitPlatformFixture.h"
#include "kit/StatusCode.h"

namespace {

// One recorded call. The caller GUID is copied, so it stays readable after the call, while data
// keeps only the pointer, so a test can check that the very same address came through.
struct Report {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  std::optional<EFI_GUID> callerId;
  const EFI_STATUS_CODE_DATA *data;
};

// A status-code provider as an outside driver would install it.
struct Provider {
  // Static because the protocol function gets no context argument to find an object by. The state
  // therefore outlives each test and has to be reset by the fixture.
  static inline std::vector<Report> reports;
  static inline EFI_STATUS answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                  const EFI_GUID *callerId, const EFI_STATUS_CODE_DATA *data) {
    // A null caller becomes nullopt, which keeps "no caller" apart from a GUID of zeros and avoids
    // reading through null.
    reports.push_back({type, value, instance, callerId ? std::optional<EFI_GUID>(*callerId) : std::nullopt, data});
    return answer;
  }
};

class StatusCode : public KitOverPlatform {
 protected:
  StatusCode() {
    Provider::reports.clear();
    Provider::answer = EFI_SUCCESS;
  }
  void InstallProvider() {
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&handle_, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_),
        EFI_SUCCESS);
  }
  void UninstallProvider() {
    ASSERT_EQ(gBS->UninstallProtocolInterface(handle_, &gEfiStatusCodeRuntimeProtocolGuid, &protocol_), EFI_SUCCESS);
  }
  // Any status-code protocol of the platform itself is removed, so the test's
  // provider is the only one.
  void RemovePlatformProviders() {
    for (EFI_HANDLE handle : p.Protocols().HandlesWith(gEfiStatusCodeRuntimeProtocolGuid)) {
      VOID *iface = nullptr;
      ASSERT_EQ(gBS->HandleProtocol(handle, &gEfiStatusCodeRuntimeProtocolGuid, &iface), EFI_SUCCESS);
      ASSERT_EQ(gBS->UninstallProtocolInterface(handle, &gEfiStatusCodeRuntimeProtocolGuid, iface), EFI_SUCCESS);
    }
  }
  EFI_STATUS_CODE_RUNTIME_PROTOCOL protocol_ = {Provider::Record};
  EFI_HANDLE handle_ = nullptr;
};

constexpr EFI_STATUS_CODE_TYPE kUnrecovered = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE kIllegalState = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;

// Pins the composed constants to numbers. The type joins the severity 0x90000000 with the
// error-code type 2; the value joins class and subclass 0x03050000 with the operation 7.
TEST_F(StatusCode, CodeValuesAreThePiOnes) {
  EXPECT_EQ(kUnrecovered, 0x90000002u);
  EXPECT_EQ(kIllegalState, 0x03050007u);
}

// The first report has to come before the provider is installed: it makes the library look once
// and fail, and the second report then shows that the failure was not kept. The short call also
// has to fill in instance 0, no caller and no data.
TEST_F(StatusCode, WithoutProtocolTheReportIsDroppedAndLaterFound) {
  RemovePlatformProviders();
  EXPECT_EQ(ReportStatusCode(kUnrecovered, kIllegalState), EFI_UNSUPPORTED);

  // Absence is not remembered: once a provider appears it is used.
  InstallProvider();
  EXPECT_EQ(ReportStatusCode(kUnrecovered, kIllegalState), EFI_SUCCESS);
  ASSERT_EQ(Provider::reports.size(), 1u);
  EXPECT_EQ(Provider::reports[0].type, 0x90000002u);
  EXPECT_EQ(Provider::reports[0].value, 0x03050007u);
  EXPECT_EQ(Provider::reports[0].instance, 0u);
  EXPECT_FALSE(Provider::reports[0].callerId.has_value());
  EXPECT_EQ(Provider::reports[0].data, nullptr);
}

// Uses a distinct value for each argument, so that swapped or dropped ones would be noticed.
TEST_F(StatusCode, FullReportPassesEverythingAndReturnsTheProtocolsStatus) {
  RemovePlatformProviders();
  InstallProvider();
  constexpr EFI_GUID caller = {0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};
  const EFI_STATUS_CODE_DATA data = {sizeof(EFI_STATUS_CODE_DATA), 0, caller};
  // An error no successful report would return, which shows that the status comes from the
  // provider and is not made up by the library.
  Provider::answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 0x01020304u, 7, &caller, &data), EFI_DEVICE_ERROR);
  ASSERT_EQ(Provider::reports.size(), 1u);
  EXPECT_EQ(Provider::reports[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(Provider::reports[0].value, 0x01020304u);
  EXPECT_EQ(Provider::reports[0].instance, 7u);
  ASSERT_TRUE(Provider::reports[0].callerId.has_value());
  EXPECT_EQ(*Provider::reports[0].callerId, caller);
  EXPECT_EQ(Provider::reports[0].data, &data);
}

TEST_F(StatusCode, ProtocolIsKeptOnceFound) {
  RemovePlatformProviders();
  InstallProvider();
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 1), EFI_SUCCESS);
  // The kept interface is used without a new look-up.
  UninstallProvider();
  // The provider is gone from the database, so a fresh look-up would give EFI_UNSUPPORTED here.
  // The call works because the kept pointer leads to protocol_, which is still alive.
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, 2), EFI_SUCCESS);
  ASSERT_EQ(Provider::reports.size(), 2u);
  EXPECT_EQ(Provider::reports[1].value, 2u);
}

}  // namespace
