// Secure load: the image must be a signed update container; its signed area
// goes to the SMM side in 64 KiB chunks and is verified there.
#pragma once
#include "board/Ofbd.h"
#include "board/UpdateImage.h"

// 0, UPDATE_ERR_SECURE_LOAD or UPDATE_ERR_SECURITY_VERIFY. Uses the run's
// flags and CallerRevision; a NULL Image is refused like one without magic.
UINT32 SecureLoad(const VOID *Image);
// Size of the signed area (SIGNED_AREA_SMALL or _LARGE), or 0.
UINT32 LocateSignedArea(const VOID *Image);
// Sends the first AreaSize bytes of Image; FALSE when a chunk was refused.
BOOLEAN UploadImage(const VOID *Image, UINT32 AreaSize);
// Asks the SMM side to verify the uploaded area; TRUE when verified.
BOOLEAN VerifyImage(UINT32 Flags, UINT32 AreaSize);
