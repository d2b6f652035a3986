// The handler registrations and the Secure Boot settings, built from the
// driver's own sources and run over the boot and runtime services a test
// hands in (a platform's). The settings the verification handler reads are
// module data of the driver, visible only from its translation unit.
#pragma once

#include <array>

extern "C" {
#include "uefi/SystemTable.h"
}
#include "warden/dispatch/WardenTypes.h"

namespace warden_units {

// Makes SystemTable's services the driver's and puts the registration state
// back as it is at load (the registry itself is reset by ResetRegistry).
void UseServicesAndResetRegistrations(EFI_SYSTEM_TABLE *SystemTable);

// Start-up steps 4 to 6, in the entry's order.
void RegisterHandlersAtStartUp();

std::array<UINT8, 8> SecureBootSetupRecordBytes();
UINT8 SecureBootEnabledValue();
const void *SignatureServiceValue();

AuthHandler ConnectPolicy();
AuthHandler VerifyImage();
AuthHandler MeasureImage();

}  // namespace warden_units
