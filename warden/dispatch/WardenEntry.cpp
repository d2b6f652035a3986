// Warden's entry: the handlers and the volume tracking are in place before
// the security protocols are installed, so the first request the core makes
// already meets the connect-policy and measurement handlers. The entry
// succeeds whatever a step returned; a step that fails leaves its part out.
#include "kit/Entry.h"
#include "warden/deferred/DeferredImages.h"
#include "warden/dispatch/FlashArea.h"
#include "warden/dispatch/Registrations.h"
#include "warden/dispatch/SecurityProtocols.h"
#include "warden/dispatch/TrustedFv.h"

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The system table and both service tables are kept by the kit's entry glue.
  LoadFlashAreaRecord();
  StartFirmwareVolumeTracking();
  RegisterConnectPolicyHandler();
  ArmVerificationTrigger();
  RegisterMeasureImageHandler();
  InstallSecurityProtocols();
  InstallDeferredImageLoad();
  CreateDeferralEvents();
  return EFI_SUCCESS;
}
