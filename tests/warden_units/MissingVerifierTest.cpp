// When the verification trigger arrives but the registry cannot take the
// verification handler, image requests must not pass unverified: with Secure
// Boot on, FileAuthentication refuses every image that is not firmware until a
// later trigger registers the handler. Before the trigger nothing is refused,
// since no verification has been asked for yet.
#include <ostream>
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/PlatformProtocols.h"
#include "support/DevicePathBuilder.h"
#include "uefi/Protocol/Security2.h"
#include "warden/dispatch/Registrations.h"
#include "warden/dispatch/SecurityProtocols.h"
#include "warden/verify/VerifyImageHandler.h"
#include "warden_units/WardenUnits.h"

namespace {

using fwtest::PrintTo;

using platform::dxe::DevicePathBytes;
using test_support::DevicePathBuilder;

constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRegistryFirstRows = 16;

EFI_STATUS EFIAPI Filler(UINT32, const EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, BOOLEAN) { return EFI_SUCCESS; }

// The interface is the module's static record, the same whichever platform
// the module is bound to; it is installed once per test binary.
const EFI_SECURITY2_ARCH_PROTOCOL *Security2(platform::Platform &p) {
  static const EFI_SECURITY2_ARCH_PROTOCOL *interface = nullptr;
  if (interface == nullptr) {
    InstallSecurityProtocols();
    VOID *found = nullptr;
    EXPECT_EQ(p.BootServices()->LocateProtocol(&gEfiSecurity2ArchProtocolGuid, nullptr, &found), EFI_SUCCESS);
    interface = static_cast<const EFI_SECURITY2_ARCH_PROTOCOL *>(found);
  }
  return interface;
}

enum class PathKind { None, Firmware, Disk };

struct Case {
  const char *name;
  bool trigger;                       // the verification trigger arrives
  bool growthFails;                   // ... and the registry cannot grow for it
  std::optional<uint8_t> secureBoot;  // "SecureBoot", none: missing
  PathKind path;
  bool image;  // a buffer (image request) or none (connect)
  EFI_STATUS expected;
};

class MissingVerifier : public warden_units::WardenUnitTest {
 protected:
  // Start-up, then the registry filled to its first block so that the
  // verification handler needs the pool.
  void StartUpWithFullRegistry() {
    RegisterConnectPolicyHandler();
    ArmVerificationTrigger();
    RegisterMeasureImageHandler();
    while (AuthHandlerTable.Count < kRegistryFirstRows) ASSERT_EQ(AddAuthHandler(Filler, SEC_OP_VERIFY), EFI_SUCCESS);
  }
  void FailRegistryGrowth() { p.Memory().FailAllOfSize((kRegistryFirstRows + 16) * sizeof(AuthHandlerEntry)); }
  bool VerifierRegistered() {
    auto rows = warden_units::RegistryRows();
    return std::any_of(rows.begin(), rows.end(),
                       [](const AuthHandlerEntry &r) { return r.Handler == VerifyImageHandler; });
  }
  size_t AuditModeReads() {
    const auto &reads = p.Vars().Reads();
    return static_cast<size_t>(std::count(reads.begin(), reads.end(), std::u16string(u"AuditMode")));
  }
  EFI_STATUS Request(PathKind kind, bool image) {
    DevicePathBytes path;
    if (kind == PathKind::Firmware) path = DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).End();
    if (kind == PathKind::Disk) path = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\a.efi").End();
    const auto *file = path.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
    return Security2(p)->FileAuthentication(Security2(p), file, image ? imageBytes : nullptr,
                                            image ? sizeof imageBytes : 0, FALSE);
  }
  void InstallFirmwareLoadFile() {
    platform::dxe::LoadFileModel::Config c;
    c.devicePath = DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).End();
    ASSERT_EQ(board.AddLoadFile(std::move(c)).Install(), EFI_SUCCESS);
  }

  platform::dxe::DxeBoard board{p};
  UINT8 imageBytes[64] = {};
};

class MissingVerifierRequests : public MissingVerifier, public ::testing::WithParamInterface<Case> {};

TEST_P(MissingVerifierRequests, AreRefusedOnlyWhenVerificationWasDueAndIsMissing) {
  const Case &c = GetParam();
  if (c.secureBoot) p.Vars().Put(u"SecureBoot", gEfiGlobalVariableGuid, kAttributes, {*c.secureBoot});
  InstallFirmwareLoadFile();
  ASSERT_NE(Security2(p), nullptr);
  StartUpWithFullRegistry();
  if (c.growthFails) FailRegistryGrowth();
  if (c.trigger) {
    ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  }
  EXPECT_EQ(VerifierRegistered(), c.trigger && !c.growthFails);
  EXPECT_EQ(Request(c.path, c.image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MissingVerifierRequests,
    ::testing::Values(
        Case{"before_the_trigger", false, false, std::nullopt, PathKind::None, true, EFI_SUCCESS},
        Case{"before_the_trigger_with_a_full_registry", false, true, std::nullopt, PathKind::None, true, EFI_SUCCESS},
        Case{"secure_boot_variable_missing", true, true, std::nullopt, PathKind::None, true, EFI_ACCESS_DENIED},
        Case{"secure_boot_on", true, true, uint8_t{1}, PathKind::None, true, EFI_ACCESS_DENIED},
        Case{"secure_boot_off", true, true, uint8_t{0}, PathKind::None, true, EFI_SUCCESS},
        Case{"firmware_image", true, true, uint8_t{1}, PathKind::Firmware, true, EFI_SUCCESS},
        // The verification handler never takes connect requests.
        Case{"connect_request", true, true, uint8_t{1}, PathKind::Disk, false, EFI_SUCCESS}),
    fwtest::CaseName());

TEST_F(MissingVerifier, ALaterTriggerRegistersTheHandlerAndItDecidesAgain) {
  ASSERT_NE(Security2(p), nullptr);
  StartUpWithFullRegistry();
  FailRegistryGrowth();
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  ASSERT_FALSE(VerifierRegistered());
  EXPECT_EQ(Request(PathKind::None, true), EFI_ACCESS_DENIED);
  EXPECT_EQ(AuditModeReads(), 0u) << "refused without the handler";

  p.Memory().ClearFaults();
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  ASSERT_TRUE(VerifierRegistered());
  // The handler runs now (it reads AuditMode first); without a signature
  // service it refuses by itself.
  EXPECT_EQ(Request(PathKind::None, true), EFI_ACCESS_DENIED);
  EXPECT_EQ(AuditModeReads(), 1u);
}

}  // namespace
