// Handler registrations. The verification handler comes only with the
// verification trigger: by then the signature service and the Secure Boot
// variables are in place.
#include "warden/dispatch/Registrations.h"

#include "kit/Entry.h"
#include "kit/Memory.h"
#include "kit/Notify.h"
#include "uefi/Protocol/DevicePathPolicy.h"
#include "uefi/Protocol/VerificationTrigger.h"
#include "warden/dispatch/AuthHandlers.h"
#include "warden/measure/MeasureImageHandler.h"
#include "warden/verify/ReadVariable.h"
#include "warden/verify/VerifyImageHandler.h"

#define CONNECT_POLICY_OPERATIONS (SEC_OP_VERIFY | SEC_OP_CONNECT)
#define VERIFY_IMAGE_OPERATIONS (SEC_OP_VERIFY | SEC_OP_NEEDS_IMAGE)
#define MEASURE_IMAGE_OPERATIONS (SEC_OP_MEASURE | SEC_OP_NEEDS_IMAGE)

constinit UINT8 SecureBootSetupRecord[SECURE_BOOT_SETUP_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0};
constinit UINT8 SecureBootEnabled = 1;
constinit SIGNATURE_SERVICE_PROTOCOL *SignatureService = nullptr;

constinit DEVICE_PATH_POLICY_PROTOCOL *DevicePathPolicy = nullptr;
constinit VOID *VerificationTriggerRegistration = nullptr;
constinit BOOLEAN VerifyHandlerRegistered = FALSE;
constinit BOOLEAN VerifyHandlerMissing = FALSE;

EFI_STATUS EFIAPI ConnectPolicyHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                       VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (File == nullptr) return EFI_SUCCESS;
  if (DevicePathPolicy == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gDevicePathPolicyProtocolGuid, nullptr, &Interface))) return EFI_SUCCESS;
    DevicePathPolicy = static_cast<DEVICE_PATH_POLICY_PROTOCOL *>(Interface);
    if (DevicePathPolicy == nullptr) return EFI_SUCCESS;
  }
  UINT32 Verdict = DEVICE_PATH_POLICY_ALLOW;
  const EFI_STATUS Status = DevicePathPolicy->CheckDevicePath(DevicePathPolicy, File, &Verdict);
  if (Status == EFI_SUCCESS && Verdict == DEVICE_PATH_POLICY_REFUSE) return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

static VOID ReadSecureBootSetup() {
  UINTN Size = sizeof(SecureBootSetupRecord);
  // A missing or oversized variable leaves the record as it was.
  gRT->GetVariable(SECURE_BOOT_SETUP_VARIABLE_NAME, &gSecureBootSetupVariableGuid, nullptr, &Size,
                   SecureBootSetupRecord);
  SecureBootSetupRecord[3] = 0;
  SecureBootSetupRecord[SECURE_BOOT_SETUP_OPTION_ROM_POLICY] = SECURE_BOOT_POLICY_DENY_ON_VIOLATION;
  SecureBootSetupRecord[SECURE_BOOT_SETUP_REMOVABLE_MEDIA_POLICY] = SECURE_BOOT_POLICY_DENY_ON_VIOLATION;
  SecureBootSetupRecord[SECURE_BOOT_SETUP_FIXED_MEDIA_POLICY] = SECURE_BOOT_POLICY_DENY_ON_VIOLATION;
}

// Secure Boot counts as on unless "SecureBoot" is read and says otherwise.
static VOID ReadSecureBootEnabled() {
  UINTN Size = 0;
  UINT8 *Data = nullptr;
  const EFI_STATUS Status = ReadVariableAlloc(u"SecureBoot", &gEfiGlobalVariableGuid, &Size, &Data);
  SecureBootEnabled = !EFI_ERROR(Status) && Data != nullptr && Size != 0 ? Data[0] : 1;
  if (Data != nullptr) FreePool(Data);
}

// Runs for every installation of the trigger protocol. The verification
// handler is registered once; installations after that change nothing, so
// the Secure Boot mode stays the one read when verification began. A
// registration the registry could not take is tried again by the next
// installation; until then images that need verification are refused.
static VOID EFIAPI OnVerificationTrigger(EFI_EVENT Event, VOID *Context) {
  if (VerifyHandlerRegistered) return;
  ReadSecureBootSetup();
  ReadSecureBootEnabled();
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gSignatureServiceProtocolGuid, nullptr, &Interface))) Interface = nullptr;
  SignatureService = static_cast<SIGNATURE_SERVICE_PROTOCOL *>(Interface);
  const EFI_STATUS Status = AddAuthHandler(VerifyImageHandler, VERIFY_IMAGE_OPERATIONS);
  VerifyHandlerRegistered = EFI_ERROR(Status) ? FALSE : TRUE;
  VerifyHandlerMissing = EFI_ERROR(Status) ? TRUE : FALSE;
}

BOOLEAN VerificationUnavailable() { return VerifyHandlerMissing && SecureBootEnabled != 0 ? TRUE : FALSE; }

VOID RegisterConnectPolicyHandler() { AddAuthHandler(ConnectPolicyHandler, CONNECT_POLICY_OPERATIONS); }

VOID ArmVerificationTrigger() {
  // Not signalled now: only an installation after start-up triggers it.
  CreateProtocolNotifyEvent(&gVerificationTriggerProtocolGuid, TPL_CALLBACK, OnVerificationTrigger, nullptr,
                            &VerificationTriggerRegistration, FALSE);
}

VOID RegisterMeasureImageHandler() { AddAuthHandler(MeasureImageHandler, MEASURE_IMAGE_OPERATIONS); }
