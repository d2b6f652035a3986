// Status-code reporting. The protocol is looked up until it is found and kept
// from then on; a report made before it exists is dropped.
#include "kit/StatusCode.h"

#include "kit/Entry.h"
#include "kit/KitInternal.h"

// Shared by all reports. Only a successful lookup fills it, after which LocateStatusCode returns
// it without asking boot services again.
static constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL *StatusCodeProtocol = nullptr;

// Clearing the pointer makes the first report of a new run look the protocol up afresh instead of
// calling through one kept from an earlier run.
void KitStatusCodeConstructor() { StatusCodeProtocol = nullptr; }

static EFI_STATUS_CODE_RUNTIME_PROTOCOL *LocateStatusCode() {
  if (StatusCodeProtocol != nullptr) return StatusCodeProtocol;
  if (gBS == nullptr) return nullptr;
  VOID *Interface = nullptr;
  // A failed lookup leaves the kept pointer null, so the next report tries again.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface))) return nullptr;
  StatusCodeProtocol = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL *>(Interface);
  return StatusCodeProtocol;
}

EFI_STATUS ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  EFI_STATUS_CODE_RUNTIME_PROTOCOL *Protocol = LocateStatusCode();
  if (Protocol == nullptr || Protocol->ReportStatusCode == nullptr) return EFI_UNSUPPORTED;
  return Protocol->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return ReportStatusCodeEx(Type, Value, 0, nullptr, nullptr);
}
