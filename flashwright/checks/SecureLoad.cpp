// Secure load of the update image through the SMM side's OFBD requests.
#include "flashwright/checks/SecureLoad.h"

#include "flashwright/service/Ofbd.h"
#include "flashwright/service/RunState.h"
#include "kit/Memory.h"

static BOOLEAN HasPackageMagic(const UINT8 *Image) {
  return CompareMem(Image + PACKAGE_MAGIC_OFFSET, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) == 0;
}

// The capsule header of a signed area of AreaSize bytes.
static BOOLEAN HasSignedHeader(const UINT8 *Image, UINT32 AreaSize) {
  SIGNED_CAPSULE_HEADER Header;
  CopyMem(&Header, Image + SignedHeaderOffset(AreaSize), sizeof(Header));
  if (CompareMem(&Header.CapsuleGuid, &gSignedCapsuleGuid, sizeof(EFI_GUID)) != 0) return FALSE;
  return Header.HeaderSize == SIGNED_HEADER_SIZE;
}

UINT32 LocateSignedArea(const VOID *Image) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  if (Bytes == nullptr || !HasPackageMagic(Bytes)) return 0;
  // The small layout is tried first, so an image with both headers is small.
  if (HasSignedHeader(Bytes, SIGNED_AREA_SMALL)) return SIGNED_AREA_SMALL;
  if (HasSignedHeader(Bytes, SIGNED_AREA_LARGE)) return SIGNED_AREA_LARGE;
  return 0;
}

// The handler writes the status during the SMI; read it back from memory.
static UINT8 RecordStatus(const volatile UINT8 *Status) { return *Status; }

BOOLEAN UploadImage(const VOID *Image, UINT32 AreaSize) {
  OFBD_UPLOAD_RECORD *Record = static_cast<OFBD_UPLOAD_RECORD *>(OfbdRecord());
  UINT8 *Transfer = static_cast<UINT8 *>(OfbdTransfer());
  if (Record == nullptr || Transfer == nullptr) return FALSE;
  ZeroMem(Record, sizeof(*Record));
  for (UINT32 Offset = 0; Offset < AreaSize; Offset += OFBD_TRANSFER_SIZE) {
    UINT32 Length = AreaSize - Offset < OFBD_TRANSFER_SIZE ? AreaSize - Offset : OFBD_TRANSFER_SIZE;
    Record->Offset = Offset;
    Record->Status = OFBD_UPLOAD_PENDING;
    Record->Length = Length;
    Record->BufferAddress = reinterpret_cast<UINT64>(Transfer);
    CopyMem(Transfer, static_cast<const UINT8 *>(Image) + Offset, Length);
    SendOfbdRequest(OFBD_OP_UPLOAD);
    if (RecordStatus(&Record->Status) != OFBD_UPLOAD_TAKEN) return FALSE;
  }
  return TRUE;
}

BOOLEAN VerifyImage(UINT32 Flags, UINT32 AreaSize) {
  OFBD_VERIFY_RECORD *Record = static_cast<OFBD_VERIFY_RECORD *>(OfbdRecord());
  if (Record == nullptr) return FALSE;
  ZeroMem(Record, sizeof(*Record));
  Record->Mode = (Flags & UPDATE_FLAG_VERIFY_IN_VALIDATE) != 0 ? VERIFY_MODE_IN_VALIDATE : VERIFY_MODE_IN_UPDATE;
  Record->Kind = VERIFY_KIND;
  Record->AreaSize = AreaSize;
  SendOfbdRequest(OFBD_OP_VERIFY);
  return RecordStatus(&Record->Status) == OFBD_VERIFY_PASSED;
}

// With bit 4 set the check belongs to the validation pass; otherwise to the
// update pass, and to a validation pass only for a current caller.
static BOOLEAN ShouldVerify(UINT32 Flags) {
  BOOLEAN Validation = IsValidationPass(Flags);
  if ((Flags & UPDATE_FLAG_VERIFY_IN_VALIDATE) != 0) return Validation;
  if (!Validation) return TRUE;
  return IsCurrentCallerRevision(CallerRevision);
}

static UINT32 SecureLoadFailed() {
  ReportStatusText("Failed to securely load BIOS.");
  return UPDATE_ERR_SECURE_LOAD;
}

UINT32 SecureLoad(const VOID *Image) {
  UINT32 Flags = gRun.Flags;
  if (Image == nullptr || !HasPackageMagic(static_cast<const UINT8 *>(Image))) return SecureLoadFailed();
  UINT32 AreaSize = LocateSignedArea(Image);
  if (AreaSize == 0) return SecureLoadFailed();
  // An update pass relies on the copy its validation pass left with SMM.
  if (IsValidationPass(Flags) && !UploadImage(Image, AreaSize)) return SecureLoadFailed();
  if (ShouldVerify(Flags) && !VerifyImage(Flags, AreaSize)) {
    ReportStatusText("Security verification failed.");
    return UPDATE_ERR_SECURITY_VERIFY;
  }
  return UPDATE_OK;
}
