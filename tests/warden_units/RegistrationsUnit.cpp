// Driver and kit sources compiled into this test; the registry and the kit's
// memory routines come from RegistryUnit.cpp.
#include "kit/Notify.cpp"
#include "warden/dispatch/Registrations.cpp"
#include "warden/measure/MeasureImageHandler.cpp"
#include "warden/verify/ReadVariable.cpp"
#include "warden/verify/VerifyImageHandler.cpp"

#include <cstring>

#include "warden_units/RegistrationsUnit.h"

namespace warden_units {

// Gives tests a way into the driver's registration and Secure Boot module data, which is reachable
// here because the driver sources are included into this translation unit. This function has to
// run first, to bind a platform's services and put the settings back. The handlers can then be
// registered, and the accessors below read what the driver's code left behind.
void UseServicesAndResetRegistrations(EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  std::memset(SecureBootSetupRecord, 0, sizeof(SecureBootSetupRecord));
  SecureBootEnabled = 1;
  SignatureService = nullptr;
  DevicePathPolicy = nullptr;
  VerificationTriggerRegistration = nullptr;
  VerifyHandlerRegistered = FALSE;
}

void RegisterHandlersAtStartUp() {
  RegisterConnectPolicyHandler();
  ArmVerificationTrigger();
  RegisterMeasureImageHandler();
}

// Returns a copy, so bytes a test saved earlier don't change when the record is written again.
std::array<UINT8, 8> SecureBootSetupRecordBytes() {
  std::array<UINT8, 8> bytes{};
  std::memcpy(bytes.data(), SecureBootSetupRecord, bytes.size());
  return bytes;
}

UINT8 SecureBootEnabledValue() { return SecureBootEnabled; }

const void *SignatureServiceValue() { return SignatureService; }

AuthHandler ConnectPolicy() { return ConnectPolicyHandler; }
AuthHandler VerifyImage() { return VerifyImageHandlerPending; }
AuthHandler MeasureImage() { return MeasureImageHandlerPending; }

}  // namespace warden_units
