// Status-code reporting through the status-code runtime protocol, located on
// first use and kept once found. Without the protocol the report is dropped
// and EFI_UNSUPPORTED is returned; otherwise the protocol's own status.
#pragma once
#include "uefi/Protocol/StatusCodeRuntime.h"

// Instance 0, no caller ID, no extended data.
EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// The full report; CallerId and Data may be NULL.
EFI_STATUS ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
