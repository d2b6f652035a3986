// The handler dispatch as the core meets it: the connect-policy handler's
// veto is the first error and is returned unchanged, warnings and failed
// policy calls do not stop a request, requests without a file run only the
// connect policy, and the older protocol's state requests run no handler.
// No allocation that fails at start-up lets a refused path or an unverified
// image through.
#include "WardenFixture.h"

namespace warden_dispatch {
namespace {

const EFI_GUID kArea = TestGuid(1);
const DevicePathBytes kUsbController = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End();
const DevicePathBytes kUsbStick = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).End();
const DevicePathBytes kSata = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();

class Dispatch : public WardenTest {
 protected:
  void Boot() {
    Area(kArea, 0xFF000000, 0x01000000, true);
    InstalledVolume(kArea);
    Load();
  }
};

struct PolicyCase {
  const char *name;
  EFI_STATUS callStatus;  // what CheckDevicePath returns
  uint32_t verdict;       // verdict written for a denied path
  EFI_STATUS expected;    // FileAuthentication of a denied path
};

TEST_F(Dispatch, OnlyASuccessfulVerdictOfOneRefuses) {
  const PolicyCase cases[] = {
      {"refused", EFI_SUCCESS, 1, EFI_SECURITY_VIOLATION},
      {"other verdict", EFI_SUCCESS, 2, EFI_SUCCESS},
      {"policy call fails", EFI_DEVICE_ERROR, 1, EFI_SUCCESS},
      {"policy call warns", EFI_WARN_STALE_DATA, 1, EFI_SUCCESS},
  };
  board.Policy().Deny(kUsbController);
  Boot();
  for (const PolicyCase &c : cases) {
    SCOPED_TRACE(c.name);
    board.Policy().SetCallStatus(c.callStatus);
    board.Policy().SetDenyVerdict(c.verdict);
    size_t before = board.Policy().Calls().size();
    EXPECT_EQ(Connect(kUsbStick), c.expected);
    EXPECT_EQ(board.Policy().Calls().size(), before + 1);
    EXPECT_EQ(board.Policy().Calls().back().path, kUsbStick);  // the very path the core asked about
  }
}

TEST_F(Dispatch, DeniedConnectAndAllowedConnect) {
  board.Policy().Deny(kUsbController);
  Boot();
  EXPECT_EQ(Connect(kUsbStick), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Connect(kUsbController), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Connect(kSata), EFI_SUCCESS);
  // A prefix ends on a node boundary: Pci(0x14,0x1) is another device.
  EXPECT_EQ(Connect(DevicePathBuilder().PciRoot(0).Pci(0x14, 1).End()), EFI_SUCCESS);
  EXPECT_TRUE(List().empty());
}

TEST_F(Dispatch, ThePolicyIsLookedForAgainUntilItArrives) {
  installPolicy = false;
  board.Policy().Deny(kUsbController);
  Boot();
  EXPECT_EQ(Connect(kUsbStick), EFI_SUCCESS);
  ASSERT_EQ(board.Policy().Install(), EFI_SUCCESS);
  EXPECT_EQ(Connect(kUsbStick), EFI_SECURITY_VIOLATION);
}

TEST_F(Dispatch, AFirmwareImageOnADeniedPathIsRefusedByThePolicy) {
  DevicePathBytes file = FvFilePath(kArea);
  board.Policy().Deny(DevicePathBuilder().Fv(kArea).End());
  Boot();
  EXPECT_EQ(Request(file), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(board.Policy().Calls().size(), 1u);
  EXPECT_TRUE(board.Policy().Calls()[0].denied);
  EXPECT_TRUE(List().empty());
}

TEST_F(Dispatch, DeferralComesBeforeEveryHandler) {
  board.Policy().Deny(kUsbController);
  Boot();
  DevicePathBytes file = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).File(u"\\x.efi").End();
  EXPECT_EQ(Request(file), EFI_ACCESS_DENIED);  // deferred, not refused by the policy
  EXPECT_TRUE(board.Policy().Calls().empty());
  EndOfDxe();
  EXPECT_EQ(Request(file), EFI_SECURITY_VIOLATION);  // now the handlers run
  EXPECT_EQ(board.Policy().Calls().size(), 1u);
}

TEST_F(Dispatch, StateRequestsRunNoHandler) {
  board.Policy().Deny(kUsbController);
  Boot();
  for (uint32_t status : {0u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(board.Security().FileAuthenticationState(status, kUsbStick.data()), EFI_SUCCESS);
  }
  EXPECT_TRUE(board.Policy().Calls().empty());
  EXPECT_EQ(board.Security().FileAuthenticationState(0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Dispatch, NoPathAndNoBufferIsInvalid) {
  Boot();
  EXPECT_EQ(board.Security().FileAuthentication(nullptr, nullptr, 0, false), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(board.Policy().Calls().empty());
}

TEST_F(Dispatch, ProtocolsAreInstalledOnOneHandleAndTheListOnAnother) {
  Boot();
  std::vector<EFI_HANDLE> s2 = p.Protocols().HandlesWith(gEfiSecurity2ArchProtocolGuid);
  std::vector<EFI_HANDLE> s1 = p.Protocols().HandlesWith(gEfiSecurityArchProtocolGuid);
  std::vector<EFI_HANDLE> dil = p.Protocols().HandlesWith(gEfiDeferredImageLoadProtocolGuid);
  ASSERT_EQ(s2.size(), 1u);
  ASSERT_EQ(s1.size(), 1u);
  ASSERT_EQ(dil.size(), 1u);
  EXPECT_EQ(s1[0], s2[0]);
  EXPECT_NE(dil[0], s2[0]);
}

// One boot whose Nth pool request, counted from just before Warden loads to
// End-of-DXE (the verification trigger included), fails.
struct StartUpUnderFault {
  explicit StartUpUnderFault(uint64_t n) {
    board.Policy().Deny(kUsbController);
    EXPECT_EQ(board.Policy().Install(), EFI_SUCCESS);
    EXPECT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
    p.Memory().FailAllocationNumber(p.Memory().Requests() + n);
    loaded = board.LoadWarden();
    platform::dxe::InstallVerificationTrigger(p);
    platform::dxe::SignalEndOfDxe(p);
    injected = p.Memory().InjectedFailures() != 0;
    p.Memory().ClearFaults();
  }
  platform::Platform p;
  platform::dxe::DxeBoard board{p};
  platform::LoadedDriver loaded;
  bool injected = false;
};

TEST(StartUpAllocationSweep, NoFailedAllocationLetsARefusedPathOrAnUnverifiedImageThrough) {
  const DevicePathBytes file = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\EFI\\app.efi").End();
  std::vector<uint8_t> image(256, 0xC3);
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 1000u) << "start-up never ran out of pool requests";
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    StartUpUnderFault boot(n);
    // Secure Boot is on (no "SecureBoot" variable) and the path is denied.
    EXPECT_TRUE(EFI_ERROR(boot.board.Security().FileAuthentication(kUsbStick.data(), nullptr, 0, false)));
    EXPECT_TRUE(EFI_ERROR(boot.board.Security().FileAuthentication(file.data(), image.data(), image.size(), false)));
    if (!boot.injected) {
      // The first run with nothing left to fail is the plain boot.
      EXPECT_TRUE(boot.loaded.started) << boot.loaded.error;
      EXPECT_EQ(boot.board.Security().FileAuthentication(kUsbStick.data(), nullptr, 0, false), EFI_SECURITY_VIOLATION);
      EXPECT_EQ(boot.board.Security().FileAuthentication(file.data(), image.data(), image.size(), false),
                EFI_ACCESS_DENIED);
      break;
    }
  }
}

}  // namespace
}  // namespace warden_dispatch
