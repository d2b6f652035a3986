// Security protocol front: images from outside the firmware go through the
// deferral step first; then the handler registry decides.
#include "warden/dispatch/SecurityProtocols.h"

#include "kit/Entry.h"
#include "uefi/Protocol/Security.h"
#include "uefi/Protocol/Security2.h"
#include "warden/deferred/DeferredImages.h"
#include "warden/dispatch/AuthHandlers.h"
#include "warden/dispatch/Origin.h"
#include "warden/dispatch/Registrations.h"

// Translates the core's two security calls into runs of the handler registry. A file call with a
// buffer whose path does not classify as firmware must first get past CheckImageDeferral, and an
// error there is returned before any handler runs. State calls carry no buffer and go straight to
// the registry.
static constinit EFI_HANDLE SecurityHandle = nullptr;

static EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                            const EFI_DEVICE_PATH_PROTOCOL *File, VOID *FileBuffer, UINTN FileSize,
                                            BOOLEAN BootPolicy) {
  if (FileBuffer != nullptr && (File == nullptr || ClassifyImageOrigin(File) != ORIGIN_FIRMWARE)) {
    const EFI_STATUS Status = CheckImageDeferral(File, BootPolicy);
    if (EFI_ERROR(Status)) return Status;
    // Verification is due but its handler could not be registered: refused
    // as a failed verification would be, never let through unchecked.
    if (VerificationUnavailable()) return EFI_ACCESS_DENIED;
  }
  // The authentication status of the image is not passed on: always 0.
  return RunAuthHandlers(SEC_OPS_FILE_AUTHENTICATION, 0, File, FileBuffer, FileSize, BootPolicy);
}

static EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *This, UINT32 AuthenticationStatus,
                                                 const EFI_DEVICE_PATH_PROTOCOL *File) {
  return RunAuthHandlers(SEC_OP_STATE, AuthenticationStatus, File, nullptr, 0, FALSE);
}

static constinit EFI_SECURITY2_ARCH_PROTOCOL Security2Protocol = {FileAuthentication};
static constinit EFI_SECURITY_ARCH_PROTOCOL SecurityProtocol = {FileAuthenticationState};

VOID InstallSecurityProtocols() {
  // Start-up goes on whatever this returns: the entry point reports success
  // regardless, and a core without the protocols has no one else to ask.
  gBS->InstallMultipleProtocolInterfaces(&SecurityHandle, &gEfiSecurity2ArchProtocolGuid, &Security2Protocol,
                                         &gEfiSecurityArchProtocolGuid, &SecurityProtocol, nullptr);
}
