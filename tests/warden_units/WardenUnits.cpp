#include "warden_units/WardenUnits.h"

#include <cstring>
#include <set>

#include "kit/Entry.h"
#include "warden/dispatch/FlashArea.h"
#include "warden/dispatch/Registrations.h"
#include "warden/dispatch/TrustedFv.h"
#include "warden/verify/VerifyState.h"

namespace {

std::set<EFI_HANDLE> trusted;

// The registry as the module holds it at load, read before any test runs:
// its first rows may be the module's own static block, never the pool's.
const AUTH_HANDLER_TABLE kRegistryAtLoad = AuthHandlerTable;

}  // namespace

// Stands in for the trusted-volume list (TrustedFv.cpp is not linked here;
// the dispatch tests cover it through the loaded driver).
BOOLEAN IsInTrustedFvList(EFI_HANDLE Handle) { return trusted.count(Handle) != 0 ? TRUE : FALSE; }

namespace warden_units {

void BindAndReset(platform::Platform &p) {
  KitBindSystemTable(nullptr, p.SystemTable());
  trusted.clear();
  AuthHandlerTable = kRegistryAtLoad;
  std::memset(SecureBootSetupRecord, 0, sizeof(SecureBootSetupRecord));
  SecureBootEnabled = 1;
  SignatureService = nullptr;
  DevicePathPolicy = nullptr;
  VerificationTriggerRegistration = nullptr;
  VerifyHandlerRegistered = FALSE;
  VerifyHandlerMissing = FALSE;
  FlashAreaList = {nullptr, nullptr, 0};
  VerifyState = {};
}

void ReleaseRegistry(platform::Platform &p) {
  if (AuthHandlerTable.Entries != nullptr && AuthHandlerTable.Entries != kRegistryAtLoad.Entries)
    p.BootServices()->FreePool(AuthHandlerTable.Entries);
  AuthHandlerTable = kRegistryAtLoad;
}

void Unbind() {
  AuthHandlerTable = kRegistryAtLoad;
  FlashAreaList = {nullptr, nullptr, 0};
  KitBindSystemTable(nullptr, nullptr);
}

void TrustVolume(EFI_HANDLE handle) { trusted.insert(handle); }

std::vector<AuthHandlerEntry> RegistryRows() {
  // An empty registry has null Entries and a Count of 0, which gives an empty range and so an
  // empty vector.
  return std::vector<AuthHandlerEntry>(AuthHandlerTable.Entries, AuthHandlerTable.Entries + AuthHandlerTable.Count);
}

}  // namespace warden_units
