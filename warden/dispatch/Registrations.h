// The registrations of Warden's handlers and the Secure Boot mode that the
// verification handler reads.
#pragma once
#include "uefi/Protocol/DevicePathPolicy.h"
#include "uefi/Protocol/SignatureService.h"
#include "warden/dispatch/WardenTypes.h"

// Set by OnVerificationTrigger; read by the verification handler.
extern UINT8 SecureBootSetupRecord[SECURE_BOOT_SETUP_SIZE];
extern UINT8 SecureBootEnabled;
extern SIGNATURE_SERVICE_PROTOCOL *SignatureService;

// Module state of the registrations, named so that host tests linking the
// module can put it back as it is at load: the policy protocol once found,
// the trigger's notification key, whether verification is registered, and
// whether the trigger came but the registry could not take the handler.
extern DEVICE_PATH_POLICY_PROTOCOL *DevicePathPolicy;
extern VOID *VerificationTriggerRegistration;
extern BOOLEAN VerifyHandlerRegistered;
extern BOOLEAN VerifyHandlerMissing;

// TRUE when images must be verified but cannot be: the trigger came with
// Secure Boot on and the verification handler is not in the registry. Before
// the trigger images are not verified and this is FALSE.
BOOLEAN VerificationUnavailable();

// Lets the device-path policy protocol veto a path; registered for image and
// connect requests.
EFI_STATUS EFIAPI ConnectPolicyHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                       VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Start-up: the connect-policy handler; the trigger that later reads the
// Secure Boot mode and registers the verification handler; the measurement
// handler.
VOID RegisterConnectPolicyHandler();
VOID ArmVerificationTrigger();
VOID RegisterMeasureImageHandler();
