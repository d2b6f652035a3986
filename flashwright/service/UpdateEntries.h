// The two entries of FLASH_UPDATE_PROTOCOL.
#pragma once
#include "flashwright/service/FlashUpdateProtocol.h"

UINT32 EFIAPI Update(CONST VOID *Image, UPDATE_PROGRESS_CALLBACK Callback, UINT32 Flags);
UINT32 EFIAPI Validate(CONST VOID *Image, UPDATE_PROGRESS_CALLBACK Callback, UINT32 Flags);

// Revisions of callers that Validate serves.
BOOLEAN CallerRevisionAccepted(UINT32 Revision);
