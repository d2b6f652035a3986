// Walking a sequence of EFI_SIGNATURE_LIST structures (a db/dbx/dbt
// variable), bounded by the data: a list is yielded only when its header and
// its whole SignatureListSize lie within what remains, so a reader never
// looks past the data it was given.
//
//   SIGNATURE_LIST_WALK Walk;
//   const EFI_SIGNATURE_LIST *List;
//   SignatureListWalkInit(&Walk, Data, Size);
//   while (SignatureListWalkNext(&Walk, &List)) {
//     for (UINTN i = 0; i < SignatureListEntryCount(List); ++i) ... SignatureListEntry(List, i) ...
//   }
#pragma once
#include "uefi/ImageAuthentication.h"

struct SIGNATURE_LIST_WALK {
  const UINT8 *Data;
  UINTN Remaining;  // bytes from Next to the end of the data
  const UINT8 *Next;
};

VOID SignatureListWalkInit(SIGNATURE_LIST_WALK *Walk, const VOID *Data, UINTN Size);
// The next list, or FALSE when the data is used up or the next list is
// malformed: shorter than its header, its SignatureListSize below 28 plus
// its SignatureHeaderSize, or longer than the data that remains. A malformed
// list ends the walk.
BOOLEAN SignatureListWalkNext(SIGNATURE_LIST_WALK *Walk, const EFI_SIGNATURE_LIST **List);
// Offset of List (or of an entry) from the start of the data.
UINTN SignatureListWalkOffsetOf(const SIGNATURE_LIST_WALK *Walk, const VOID *Pointer);

// Whole entries of a yielded list: (SignatureListSize - 28 - SignatureHeaderSize)
// / SignatureSize rounded down; 0 when SignatureSize is 0.
UINTN SignatureListEntryCount(const EFI_SIGNATURE_LIST *List);
// Entry Index (below the count) of a yielded list.
const EFI_SIGNATURE_DATA *SignatureListEntry(const EFI_SIGNATURE_LIST *List, UINTN Index);
// SignatureSize - 16, the size of an entry's SignatureData; 0 when the entry
// is too small to hold its owner GUID.
UINTN SignatureListDataSize(const EFI_SIGNATURE_LIST *List);
