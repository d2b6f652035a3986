// The Secure Boot settings are read when the verification trigger arrives,
// not before, and once. What the driver does with the "SecureBootSetup"
// record (bytes 3 to 6 forced to 0, 4, 4, 4) shows only through the
// verification policy, and with every policy byte 4 the policy is the one
// unknown origins get anyway; so the reads are what a test can see.
#include <algorithm>

#include "WardenFixture.h"

namespace warden_dispatch {
namespace {

const EFI_GUID kSetupGuid = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

class SecureBootSetup : public WardenTest {
 protected:
  size_t ReadsOf(const std::u16string &name) {
    const auto &reads = p.Vars().Reads();
    return static_cast<size_t>(std::count(reads.begin(), reads.end(), name));
  }
};

TEST_F(SecureBootSetup, TriggerReadsTheSettingsOnce) {
  const std::vector<uint8_t> setup = {1, 2, 3, 0xAA, 0xBB, 0xCC, 0xDD, 8};
  p.Vars().Put(u"SecureBootSetup", kSetupGuid, kAttributes, setup);
  p.Vars().Put(u"SecureBoot", gEfiGlobalVariableGuid, kAttributes, {1});
  Load();
  EXPECT_EQ(ReadsOf(u"SecureBootSetup"), 0u);
  EXPECT_EQ(ReadsOf(u"SecureBoot"), 0u);
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  EXPECT_EQ(ReadsOf(u"SecureBootSetup"), 1u);
  EXPECT_GE(ReadsOf(u"SecureBoot"), 1u);  // size first, then the data
  const auto &reads = p.Vars().Reads();
  auto setupAt = std::find(reads.begin(), reads.end(), u"SecureBootSetup");
  auto secureBootAt = std::find(reads.begin(), reads.end(), u"SecureBoot");
  EXPECT_LT(setupAt, secureBootAt);
  // The stored variable is only read, never written back.
  ASSERT_NE(p.Vars().Find(u"SecureBootSetup", kSetupGuid), nullptr);
  EXPECT_EQ(p.Vars().Find(u"SecureBootSetup", kSetupGuid)->data, setup);
  // A later trigger changes nothing: the settings of the first stay.
  size_t readsSoFar = reads.size();
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  EXPECT_EQ(p.Vars().Reads().size(), readsSoFar);
}

TEST_F(SecureBootSetup, OversizedSetupAndMissingSecureBootAreStillAskedFor) {
  p.Vars().Put(u"SecureBootSetup", kSetupGuid, kAttributes, std::vector<uint8_t>(9, 0x55));
  Load();
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  EXPECT_EQ(ReadsOf(u"SecureBootSetup"), 1u);
  EXPECT_GE(ReadsOf(u"SecureBoot"), 1u);
  // Requests are still answered afterwards.
  DevicePathBytes path = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\a.efi").End();
  EXPECT_EQ(Request(path), EFI_ACCESS_DENIED);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(SecureBootSetup, TriggerInstalledBeforeWardenWaitsForAnotherInstance) {
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  Load();
  EXPECT_EQ(ReadsOf(u"SecureBootSetup"), 0u);
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  EXPECT_EQ(ReadsOf(u"SecureBootSetup"), 1u);
}

// The handlers' registrations need no pool memory: a start-up and a trigger
// during which every pool request fails still leave the connect policy and
// the verification in place (nothing in the registry may be lost silently).
TEST_F(SecureBootSetup, HandlersAreRegisteredWithoutAnyPoolMemory) {
  board.Policy().Deny(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End());
  const uint64_t requests = p.Memory().Requests();
  for (uint64_t n = 1; n <= 256; ++n) p.Memory().FailAllocationNumber(requests + n);
  Load();
  ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
  EndOfDxe();
  ASSERT_LT(p.Memory().Requests() - requests, 256u) << "every request of start-up failed";
  p.Memory().ClearFaults();
  EXPECT_EQ(Connect(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).End()), EFI_SECURITY_VIOLATION);
  // No "SecureBoot" variable: Secure Boot is on, and the image is not PE.
  EXPECT_EQ(Request(DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\a.efi").End()), EFI_ACCESS_DENIED);
  EXPECT_EQ(ReadsOf(u"AuditMode"), 1u) << "the verification handler decided";
}

}  // namespace
}  // namespace warden_dispatch
