#include "warden/verify/SignatureDatabase.h"

#include "kit/Memory.h"
#include "kit/SignatureList.h"
#include "warden/dispatch/Registrations.h"
#include "warden/verify/ReadVariable.h"
#include "warden/verify/TimeToSeconds.h"
#include "warden/verify/VerifyState.h"

namespace {

BOOLEAN IsForbiddenDatabase(const CHAR16 *Name) {
  static constexpr CHAR16 Dbx[] = u"dbx";
  for (UINTN Index = 0; Index < 4; ++Index)
    if (Name[Index] != Dbx[Index]) return FALSE;
  return TRUE;
}

// Reads the database; on failure *Answer is what the lookup answers.
BOOLEAN ReadDatabase(const CHAR16 *Name, UINT8 **Data, UINTN *Size, BOOLEAN *Answer) {
  *Data = nullptr;
  *Size = 0;
  const EFI_STATUS Status = ReadVariableAlloc(Name, &gEfiImageSecurityDatabaseGuid, Size, Data);
  if (!EFI_ERROR(Status)) return TRUE;
  // A forbidden database that exists but cannot be read forbids everything.
  *Answer = Status != EFI_NOT_FOUND && IsForbiddenDatabase(Name);
  if (*Data != nullptr) FreePool(*Data);
  *Data = nullptr;
  return FALSE;
}

enum LIST_KIND { LIST_OTHER, LIST_CERTIFICATE, LIST_IMAGE_DIGEST, LIST_CERTIFICATE_DIGEST };

// The kinds in the order they are tested: certificate, the image digest's
// own type (never a SHA-1 one), certificate digests.
LIST_KIND ClassifyList(const EFI_SIGNATURE_LIST *List, UINTN *HashSize) {
  EFI_GUID Type;
  CopyGuid(&Type, &List->SignatureType);
  if (CompareGuid(&Type, &gEfiCertX509Guid)) return LIST_CERTIFICATE;
  if (VerifyState.DigestSize >= 32 && CompareGuid(&Type, &VerifyState.DigestCertType)) return LIST_IMAGE_DIGEST;
  if (CompareGuid(&Type, &gEfiCertX509Sha256Guid)) {
    *HashSize = 32;
  } else if (CompareGuid(&Type, &gEfiCertX509Sha384Guid)) {
    *HashSize = 48;
  } else if (CompareGuid(&Type, &gEfiCertX509Sha512Guid)) {
    *HashSize = 64;
  } else {
    return LIST_OTHER;
  }
  return LIST_CERTIFICATE_DIGEST;
}

// Seconds of the entry's TimeOfRevocation; 0 (revoked at any time) when it
// is not a valid time or the entry is too short to hold it.
UINT64 RevocationSeconds(const UINT8 *Data, UINTN DataSize, UINTN HashSize) {
  if (DataSize < HashSize + sizeof(EFI_TIME)) return 0;
  EFI_TIME Time;
  CopyMem(&Time, Data + HashSize, sizeof(Time));
  UINT64 Seconds = 0;
  if (EFI_ERROR(TimeToSeconds(&Time, &Seconds))) return 0;
  return Seconds;
}

EFI_STATUS AskService(UINT8 *SignedData, UINTN SignedDataSize, const UINT8 *Entry, UINTN EntrySize, UINT8 Operation,
                      UINTN *OutSize) {
  UINT8 *Digest = VerifyState.Digest;
  *OutSize = VerifyState.DigestSize;
  return SignatureService->SignedDataOperation(SignatureService, SignedData, SignedDataSize, const_cast<UINT8 *>(Entry),
                                               EntrySize, &Digest, OutSize, Operation, SIGNATURE_FLAGS_DATABASE);
}

// One IsSignedDataInDatabase call: the signature, the operation, the walk
// (for the offset of a db match) and the dbt answer, learnt once per call.
struct SIGNED_DATA_LOOKUP {
  UINT8 *SignedData;
  UINTN SignedDataSize;
  UINT8 Operation;
  SIGNATURE_LIST_WALK Walk;
  BOOLEAN TimestampKnown;
  BOOLEAN TimestampTrusted;
};

// An entry of a list of VerifyState's digest type holds VerifyState.Digest.
BOOLEAN ListsImageDigest(const EFI_SIGNATURE_LIST *List) {
  if (List->SignatureSize != VerifyState.DigestSize + EFI_SIGNATURE_DATA_HEADER_SIZE) return FALSE;
  const UINTN Count = SignatureListEntryCount(List);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (CompareMem(SignatureListEntry(List, Index)->SignatureData, VerifyState.Digest, VerifyState.DigestSize) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// A dbt timestamp shows the signature was made before the entry's
// revocation time; a revocation without a valid time applies always.
BOOLEAN SignedBeforeRevocation(SIGNED_DATA_LOOKUP *Lookup, const UINT8 *Data, UINTN DataSize, UINTN HashSize) {
  const UINT64 RevokedFrom = RevocationSeconds(Data, DataSize, HashSize);
  if (RevokedFrom == 0) return FALSE;
  if (!Lookup->TimestampKnown) {
    Lookup->TimestampTrusted =
        IsSignedDataInDatabase(Lookup->SignedData, Lookup->SignedDataSize, u"dbt", SIGNATURE_OP_TIMESTAMP_BY_DBT);
    Lookup->TimestampKnown = TRUE;
  }
  if (!Lookup->TimestampTrusted) return FALSE;
  return static_cast<UINT64>(static_cast<INT64>(VerifyState.SigningTime)) < RevokedFrom;
}

// The service says the entry applies, and what that match leaves behind: the
// db entry's place, the dbt signing time, or for a dbx certificate digest
// whether the revocation time covers the signature.
BOOLEAN EntryApplies(SIGNED_DATA_LOOKUP *Lookup, const EFI_SIGNATURE_LIST *List, const EFI_SIGNATURE_DATA *Entry,
                     LIST_KIND Kind, UINTN HashSize) {
  const UINTN DataSize = SignatureListDataSize(List);
  UINTN OutSize = 0;
  if (EFI_ERROR(AskService(Lookup->SignedData, Lookup->SignedDataSize, Entry->SignatureData, DataSize,
                           Lookup->Operation, &OutSize)))
    return FALSE;
  if (Lookup->Operation == SIGNATURE_OP_VERIFY_DB) {
    VerifyState.DbMatchOffset = static_cast<UINT32>(SignatureListWalkOffsetOf(&Lookup->Walk, Entry));
    VerifyState.DbMatchSize = List->SignatureSize;
    return TRUE;
  }
  if (Lookup->Operation == SIGNATURE_OP_TIMESTAMP_BY_DBT) {
    VerifyState.SigningTime = static_cast<INT32>(static_cast<UINT32>(OutSize));
    return TRUE;
  }
  if (Kind == LIST_CERTIFICATE) return TRUE;
  return !SignedBeforeRevocation(Lookup, Entry->SignatureData, DataSize, HashSize);
}

// An entry of the list applies to the signature (the walk ends there).
BOOLEAN ListApplies(SIGNED_DATA_LOOKUP *Lookup, const EFI_SIGNATURE_LIST *List) {
  UINTN HashSize = 0;
  const LIST_KIND Kind = ClassifyList(List, &HashSize);
  if (Kind == LIST_OTHER) return FALSE;
  if (Kind == LIST_IMAGE_DIGEST) return ListsImageDigest(List);
  const UINTN Count = SignatureListEntryCount(List);
  for (UINTN Index = 0; Index < Count; ++Index)
    if (EntryApplies(Lookup, List, SignatureListEntry(List, Index), Kind, HashSize)) return TRUE;
  return FALSE;
}

}  // namespace

BOOLEAN IsDigestInDatabase(const CHAR16 *DatabaseName) {
  UINT8 *Data;
  UINTN Size;
  BOOLEAN Found = FALSE;
  if (!ReadDatabase(DatabaseName, &Data, &Size, &Found)) return Found;
  SIGNATURE_LIST_WALK Walk;
  const EFI_SIGNATURE_LIST *List;
  SignatureListWalkInit(&Walk, Data, Size);
  while (!Found && SignatureListWalkNext(&Walk, &List)) {
    EFI_GUID Type;
    CopyGuid(&Type, &List->SignatureType);
    if (CompareGuid(&Type, &VerifyState.DigestCertType)) Found = ListsImageDigest(List);
  }
  if (Data != nullptr) FreePool(Data);
  return Found;
}

BOOLEAN IsSignedDataInDatabase(UINT8 *SignedData, UINTN SignedDataSize, const CHAR16 *DatabaseName, UINT8 Operation) {
  VerifyState.SigningTime = 0;
  UINT8 *Data;
  UINTN Size;
  BOOLEAN Found = FALSE;
  if (!ReadDatabase(DatabaseName, &Data, &Size, &Found)) return Found;
  SIGNED_DATA_LOOKUP Lookup = {SignedData, SignedDataSize, Operation, {}, FALSE, FALSE};
  SignatureListWalkInit(&Lookup.Walk, Data, Size);
  const EFI_SIGNATURE_LIST *List;
  while (!Found && SignatureListWalkNext(&Lookup.Walk, &List)) Found = ListApplies(&Lookup, List);
  if (Data != nullptr) FreePool(Data);
  return Found;
}
