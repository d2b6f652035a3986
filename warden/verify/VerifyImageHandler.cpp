#include "warden/verify/VerifyImageHandler.h"

#include "kit/Memory.h"
#include "kit/PeCoff.h"
#include "uefi/SystemTable.h"
#include "warden/dispatch/Origin.h"
#include "warden/dispatch/Registrations.h"
#include "warden/verify/CertificateTable.h"
#include "warden/verify/ExecutionInfo.h"
#include "warden/verify/ImageDigest.h"
#include "warden/verify/ImageName.h"
#include "warden/verify/ImageRead.h"
#include "warden/verify/ReadVariable.h"
#include "warden/verify/SignatureDatabase.h"
#include "warden/verify/VerifiedCertLocation.h"
#include "warden/verify/VerifyState.h"

namespace {

#define PE_MAGIC 24u
#define PE32_NUMBER_OF_RVA_AND_SIZES 0x74u
#define PE32_CERTIFICATE_ENTRY 0x98u
#define PE32PLUS_NUMBER_OF_RVA_AND_SIZES 0x84u
#define PE32PLUS_CERTIFICATE_ENTRY 0xA8u
#define PE_HEADERS_MINIMUM 248u

#define ACTION_POLICY_FAILED (EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_POLICY_FAILED)
#define ACTION_AUDIT_SIG_FAILED (EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED)
#define ACTION_AUDIT_SIG_PASSED (EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED)

// One verification: the decision so far and what a refusal records.
struct VERIFICATION {
  const EFI_DEVICE_PATH_PROTOCOL *File;
  CHAR16 *NameText;
  EFI_STATUS Status;
  UINT32 Action;
  EFI_SIGNATURE_LIST *Pending;
  UINTN PendingSize;
};

UINT32 ReadUint32(UINTN Offset) {
  UINT32 Value;
  CopyMem(&Value, VerifyState.ImageBase + Offset, sizeof(Value));
  return Value;
}

VOID ReleaseVerification(VERIFICATION *V) {
  if (V->Pending != nullptr) FreePool(V->Pending);
  if (V->NameText != nullptr) FreePool(V->NameText);
  V->Pending = nullptr;
  V->NameText = nullptr;
}

EFI_STATUS Refuse(VERIFICATION *V, UINT32 Action) {
  RecordImageExecution(Action, V->NameText, V->File, V->Pending, V->PendingSize);
  ReleaseVerification(V);
  return VerifyState.AuditMode == 1 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// The current digest as the list a refusal records (none without a digest).
VOID PendCurrentDigest(VERIFICATION *V) {
  if (VerifyState.DigestSize == 0) return;
  if (V->Pending != nullptr) FreePool(V->Pending);
  V->Pending = nullptr;
  V->PendingSize = 0;
  if (EFI_ERROR(BuildSignatureList(VerifyState.Digest, VerifyState.DigestSize, &VerifyState.DigestCertType, &V->Pending,
                                   &V->PendingSize)))
    V->PendingSize = 0;
}

EFI_STATUS RefuseWithDigest(VERIFICATION *V) {
  PendCurrentDigest(V);
  return Refuse(V, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
}

EFI_STATUS Accept(VERIFICATION *V) {
  PublishVerifiedCertLocation();
  ReleaseVerification(V);
  return EFI_SUCCESS;
}

UINT8 ReadAuditMode() {
  UINTN Size = 0;
  UINT8 *Data = nullptr;
  const EFI_STATUS Status = ReadVariableAlloc(u"AuditMode", &gEfiGlobalVariableGuid, &Size, &Data);
  const UINT8 Mode = !EFI_ERROR(Status) && Data != nullptr && Size != 0 ? Data[0] : 0;
  if (Data != nullptr) FreePool(Data);
  return Mode;
}

// Every origin but firmware is verified: the settings hold policy 4 (verify,
// deny on violation) for every other origin.
BOOLEAN IsExempt(const EFI_DEVICE_PATH_PROTOCOL *File) {
  return File != nullptr && ClassifyImageOrigin(File) == ORIGIN_FIRMWARE;
}

// Headers the checks below read directly: the image-information routine has
// vetted the format and that everything lies in the file.
BOOLEAN ReadHeaders(VOID *FileBuffer, UINTN FileSize) {
  VerifyState.ImageBase = static_cast<UINT8 *>(FileBuffer);
  VerifyState.ImageSize = FileSize;
  PE_COFF_LOADER_IMAGE_CONTEXT Context;
  ZeroMem(&Context, sizeof(Context));
  Context.Handle = FileBuffer;
  Context.ImageRead = ImageReadBounded;
  if (EFI_ERROR(PeCoffLoaderGetImageInfo(&Context))) return FALSE;
  if (VerifyState.ImageSize < 64) return FALSE;
  UINT16 Dos;
  CopyMem(&Dos, VerifyState.ImageBase, sizeof(Dos));
  VerifyState.PeHeaderOffset = Dos == EFI_IMAGE_DOS_SIGNATURE ? ReadUint32(60) : 0;
  if (static_cast<UINT64>(VerifyState.PeHeaderOffset) + PE_HEADERS_MINIMUM > VerifyState.ImageSize) return FALSE;
  if (ReadUint32(VerifyState.PeHeaderOffset) != EFI_IMAGE_NT_SIGNATURE) return FALSE;
  VerifyState.PeHeader = VerifyState.ImageBase + VerifyState.PeHeaderOffset;
  return TRUE;
}

// The Certificate Table entry; FALSE for an unsigned image.
BOOLEAN FindCertificateTable(UINT32 *Start, UINT32 *Size) {
  const UINTN Pe = VerifyState.PeHeaderOffset;
  UINT16 Magic;
  CopyMem(&Magic, VerifyState.PeHeader + PE_MAGIC, sizeof(Magic));
  const BOOLEAN Pe32 = Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINT32 Count = ReadUint32(Pe + (Pe32 ? PE32_NUMBER_OF_RVA_AND_SIZES : PE32PLUS_NUMBER_OF_RVA_AND_SIZES));
  const UINTN Entry = Pe + (Pe32 ? PE32_CERTIFICATE_ENTRY : PE32PLUS_CERTIFICATE_ENTRY);
  if (Count <= EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) return FALSE;
  *Start = ReadUint32(Entry);
  *Size = ReadUint32(Entry + 4);
  return *Size != 0;
}

VOID RecordReportedCertificates(VERIFICATION *V, UINT8 *SignedData, UINTN SignedDataSize, UINT8 Operation,
                                UINT32 Action) {
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  SignatureService->SignedDataOperation(SignatureService, SignedData, SignedDataSize, nullptr, 0, &List, &ListSize,
                                        Operation, SIGNATURE_FLAGS_DATABASE);
  if (List == nullptr || ListSize == 0) return;
  RecordCertificateList(List, ListSize, Action, V->NameText, V->File);
  FreePool(List);
}

// How a certificate-table walk, or one signature of it, ends the verification.
enum WALK_END {
  WALK_GOES_ON,
  WALK_DBX_MATCH,  // dbx forbids a signature (audit mode off)
  WALK_UNTESTED    // a signature's digest could not be computed
};

// Checks one signature against dbx and db.
WALK_END CheckSignature(VERIFICATION *V, UINT8 *SignedData, UINTN SignedDataSize) {
  BOOLEAN DigestFailed = FALSE;
  if (EFI_ERROR(DigestBySignedData(SignedData, SignedDataSize, &DigestFailed))) {
    // An unknown algorithm skips the entry. Without its digest the entry
    // cannot be checked against dbx, and a signature that passes elsewhere
    // in the table must not hide a revoked one.
    return DigestFailed ? WALK_UNTESTED : WALK_GOES_ON;
  }
  if (IsSignedDataInDatabase(SignedData, SignedDataSize, u"dbx", SIGNATURE_OP_REVOKED_BY_DBX)) {
    V->Status = EFI_ACCESS_DENIED;
    V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
    if (VerifyState.AuditMode != 1) return WALK_DBX_MATCH;
  } else if (EFI_ERROR(V->Status) &&
             IsSignedDataInDatabase(SignedData, SignedDataSize, u"db", SIGNATURE_OP_VERIFY_DB)) {
    V->Status = EFI_SUCCESS;
  }
  if (VerifyState.AuditMode == 1) {
    RecordReportedCertificates(V, SignedData, SignedDataSize, SIGNATURE_OP_ALL_CERTIFICATES, ACTION_AUDIT_SIG_FAILED);
    RecordReportedCertificates(V, SignedData, SignedDataSize, SIGNATURE_OP_SIGNER_CERTIFICATES,
                               V->Status == EFI_SUCCESS ? ACTION_AUDIT_SIG_PASSED : ACTION_AUDIT_SIG_FAILED);
  }
  SignatureService->SignedDataOperation(SignatureService, SignedData, SignedDataSize, nullptr, 0, nullptr, nullptr,
                                        SIGNATURE_OP_RELEASE, SIGNATURE_FLAGS_NONE);
  return WALK_GOES_ON;
}

// Walks the certificate table; WALK_GOES_ON when the digest pass decides.
WALK_END WalkCertificateTable(VERIFICATION *V, UINT32 Start, UINT32 Size, BOOLEAN *Consumed) {
  CERTIFICATE_TABLE_WALK Walk;
  *Consumed = FALSE;
  if (!CertificateTableWalkInit(&Walk, Start, Size)) return WALK_GOES_ON;
  CERTIFICATE_ENTRY Entry;
  while (CertificateTableEntry(&Walk, VerifyState.ImageBase, &Entry)) {
    // The service does its own checks, with the hand-over of the dbx ones
    // completed (operation 0) before the walk ends.
    if (Entry.SignedData != nullptr) {
      const WALK_END End = CheckSignature(V, Entry.SignedData, Entry.SignedDataSize);
      if (End != WALK_GOES_ON) return End;
    }
    if (!CertificateTableAdvance(&Walk, Entry.Length)) break;
  }
  *Consumed = CertificateTableConsumed(&Walk);
  return WALK_GOES_ON;
}

// SHA-256, SHA-384 and SHA-512 against dbx and db.
EFI_STATUS DigestPass(VERIFICATION *V) {
  for (UINT32 Index = 1; Index < DIGEST_ALGORITHM_COUNT; ++Index) {
    // A digest is reused only when it was computed: a failed attempt of the
    // signature's algorithm leaves a cleared buffer that must not be looked up.
    const BOOLEAN Have = VerifyState.HashIndex == Index && VerifyState.DigestValid;
    if (!Have && !ComputeImageDigest(Index)) {
      // This digest's dbx entries stay unchecked: what passed so far is not
      // enough to let the image run.
      if (V->Status == EFI_SUCCESS) return Refuse(V, EFI_IMAGE_EXECUTION_AUTH_UNTESTED);
      return Refuse(V, V->Action);
    }
    if (IsDigestInDatabase(u"dbx")) {
      V->Status = EFI_ACCESS_DENIED;
      V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
      if (VerifyState.AuditMode != 1) return RefuseWithDigest(V);
    } else if (EFI_ERROR(V->Status) && IsDigestInDatabase(u"db")) {
      V->Status = EFI_SUCCESS;
      V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
    } else {
      V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
    }
    if (VerifyState.AuditMode == 1) {
      V->Action |= EFI_IMAGE_EXECUTION_INITIALIZED;
      EFI_SIGNATURE_LIST *List = nullptr;
      UINTN ListSize = 0;
      if (!EFI_ERROR(BuildSignatureList(VerifyState.Digest, VerifyState.DigestSize, &VerifyState.DigestCertType, &List,
                                        &ListSize))) {
        RecordImageExecution(V->Action, V->NameText, V->File, List, ListSize);
        FreePool(List);
      }
    }
  }
  if (V->Status == EFI_SUCCESS) return Accept(V);
  if ((V->Action & EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) != 0) V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  PendCurrentDigest(V);
  return Refuse(V, V->Action);
}

}  // namespace

EFI_STATUS EFIAPI VerifyImageHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                     VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  VerifyState.HashIndex = HASH_INDEX_NONE;
  VerifyState.DigestSize = 0;
  VerifyState.DigestValid = FALSE;
  // A db match of an image that was then refused must not be published by
  // the next image that runs.
  VerifyState.DbMatchOffset = 0;
  VerifyState.DbMatchSize = 0;
  if (IsExempt(File)) return EFI_SUCCESS;
  VerifyState.AuditMode = ReadAuditMode();
  if (SecureBootEnabled == 0 && VerifyState.AuditMode == 0) return EFI_SUCCESS;

  VERIFICATION V = {File, ImageNameText(File), EFI_ACCESS_DENIED, EFI_IMAGE_EXECUTION_AUTH_UNTESTED, nullptr, 0};
  if (SignatureService == nullptr || FileBuffer == nullptr) return Refuse(&V, ACTION_POLICY_FAILED);
  if (!ReadHeaders(FileBuffer, FileSize)) return Refuse(&V, EFI_IMAGE_EXECUTION_AUTH_UNTESTED);

  UINT32 Start = 0;
  UINT32 Size = 0;
  if (FindCertificateTable(&Start, &Size)) {
    V.Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
    BOOLEAN Consumed = FALSE;
    const WALK_END End = WalkCertificateTable(&V, Start, Size, &Consumed);
    if (End == WALK_DBX_MATCH) return RefuseWithDigest(&V);
    if (End == WALK_UNTESTED) return Refuse(&V, EFI_IMAGE_EXECUTION_AUTH_UNTESTED);
    if (V.Action != EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) {
      // A table with bytes the walk could not account for proves nothing.
      if (!Consumed) {
        V.Status = EFI_ACCESS_DENIED;
      } else {
        V.Action = EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
      }
    }
  }
  return DigestPass(&V);
}
