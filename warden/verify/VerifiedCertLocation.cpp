#include "warden/verify/VerifiedCertLocation.h"

#include "board/VerifiedCertLocation.h"
#include "kit/ConfigTable.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "warden/dispatch/WardenTypes.h"
#include "warden/verify/VerifyState.h"

VOID PublishVerifiedCertLocation() {
  if (VerifyState.DbMatchOffset != 0 && VerifyState.DbMatchSize != 0) {
    VERIFIED_CERT_LOCATION *Location =
        static_cast<VERIFIED_CERT_LOCATION *>(FindConfigurationTable(&gVerifiedCertLocationGuid));
    if (Location == nullptr) {
      Location = static_cast<VERIFIED_CERT_LOCATION *>(AllocatePool(sizeof(VERIFIED_CERT_LOCATION)));
      if (Location != nullptr && EFI_ERROR(gBS->InstallConfigurationTable(&gVerifiedCertLocationGuid, Location))) {
        FreePool(Location);
        Location = nullptr;
      }
    }
    if (Location != nullptr) {
      Location->CertOffset = VerifyState.DbMatchOffset;
      Location->CertSize = VerifyState.DbMatchSize;
    }
  }
  VerifyState.DbMatchOffset = 0;
  VerifyState.DbMatchSize = 0;
}
