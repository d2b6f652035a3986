// The runtime-services table: variables and ResetSystem; the rest answer
// EFI_UNSUPPORTED.
#include "platform/core/PlatformImpl.h"
#include "platform/core/UnsupportedService.h"

namespace platform {

namespace {

// Table functions receive no context argument, so the thunks look up the current platform on each
// call.
Platform &P() { return Platform::Current(); }

EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  // VendorGuid is dereferenced to form a reference, so it must be checked here; the store cannot
  // test it afterwards.
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  return P().Vars().Get(VariableName, *VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  // All three pointers are passed on unchanged, and GetNextName rejects NULL ones itself.
  return P().Vars().GetNextName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data) {
  // Data may be NULL here, because a deletion with size 0 needs none; Set checks the combination.
  if (VariableName == nullptr || VendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  return P().Vars().Set(VariableName, *VendorGuid, Attributes, DataSize, Data);
}

// Ends the boot; never returns into the caller.
VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData) {
  Platform &p = P();
  // The reset details must be recorded before EndBoot, as control does not come back from it.
  // Without data the size is forced to 0, so a NULL pointer is never paired with a length.
  p.SetResetInfo(ResetType, ResetStatus, ResetData, ResetData != nullptr ? DataSize : 0);
  p.EndBoot(BootResult::Kind::Reset);
}

}  // namespace

// Assigns the service slots only. Each unsupported slot gets its own thunk, so a call is recorded
// under the name of that service.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt) {
  rt.GetTime = UNSUPPORTED_SERVICE(GetTime);
  rt.SetTime = UNSUPPORTED_SERVICE(SetTime);
  rt.GetWakeupTime = UNSUPPORTED_SERVICE(GetWakeupTime);
  rt.SetWakeupTime = UNSUPPORTED_SERVICE(SetWakeupTime);
  rt.SetVirtualAddressMap = UNSUPPORTED_SERVICE(SetVirtualAddressMap);
  rt.ConvertPointer = UNSUPPORTED_SERVICE(ConvertPointer);
  rt.GetVariable = GetVariableThunk;
  rt.GetNextVariableName = GetNextVariableNameThunk;
  rt.SetVariable = SetVariableThunk;
  rt.GetNextHighMonotonicCount = UNSUPPORTED_SERVICE(GetNextHighMonotonicCount);
  rt.ResetSystem = ResetSystemThunk;
  rt.UpdateCapsule = UNSUPPORTED_SERVICE(UpdateCapsule);
  rt.QueryCapsuleCapabilities = UNSUPPORTED_SERVICE(QueryCapsuleCapabilities);
  rt.QueryVariableInfo = UNSUPPORTED_SERVICE(QueryVariableInfo);
}

}  // namespace platform
