// Origin classification, built from the driver's own source and run over a
// platform's boot services, so a test can read the origin code itself (the
// security protocols only show firmware or not). Volume trust is the test's:
// the trusted-volume list is replaced by a set of handles it chooses.
#pragma once

extern "C" {
#include "uefi/SystemTable.h"
}
#include "warden/dispatch/WardenTypes.h"

namespace warden_units {

// Makes SystemTable's boot services the classifier's; no volume is trusted.
void UseServicesForOrigins(EFI_SYSTEM_TABLE *SystemTable);
void TrustVolume(EFI_HANDLE Handle);

ImageOrigin Classify(const void *Path);

}  // namespace warden_units
