// Driver and kit sources compiled into this test; the kit's memory routines
// and globals come from RegistryUnit.cpp.
#include "kit/DevicePath.cpp"
#include "warden/dispatch/Origin.cpp"

#include <set>

#include "warden_units/OriginUnit.h"

namespace {

std::set<EFI_HANDLE> Trusted;

}  // namespace

// Stands in for the trusted-volume list, which the dispatch tests cover.
BOOLEAN IsInTrustedFvList(EFI_HANDLE Handle) {
  return Trusted.count(Handle) != 0 ? TRUE : FALSE;
}

namespace warden_units {

void UseServicesForOrigins(EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  Trusted.clear();
}

void TrustVolume(EFI_HANDLE Handle) { Trusted.insert(Handle); }

ImageOrigin Classify(const void *Path) {
  return ClassifyImageOrigin(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path));
}

}  // namespace warden_units
