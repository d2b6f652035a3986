// Stepping through an image's certificate table (Authenticode WIN_CERTIFICATE
// entries, 8-byte aligned) in arithmetic that cannot wrap.
#pragma once
#include "uefi/Base.h"

struct CERTIFICATE_TABLE_WALK {
  UINT32 Start;   // the table's file offset
  UINT32 End;     // Start + size
  UINT32 Offset;  // the entry under the walk
};

// The signed data an entry holds, or none (SignedData NULL) for an entry
// the checks pass over.
struct CERTIFICATE_ENTRY {
  UINT32 Length;  // dwLength
  UINT8 *SignedData;
  UINTN SignedDataSize;
};

// FALSE for a table whose end does not fit in 32 bits (it cannot be consumed).
BOOLEAN CertificateTableWalkInit(CERTIFICATE_TABLE_WALK *Walk, UINT32 Start, UINT32 Size);
// The walk used the table up exactly.
BOOLEAN CertificateTableConsumed(const CERTIFICATE_TABLE_WALK *Walk);
// The entry at Offset, or FALSE when the walk stops there: Offset outside
// the table, 8 bytes or fewer left, an entry longer than what is left, or an
// entry too short for its type.
BOOLEAN CertificateTableEntry(const CERTIFICATE_TABLE_WALK *Walk, UINT8 *ImageBase, CERTIFICATE_ENTRY *Entry);
// Moves past the entry (dwLength rounded up to 8); FALSE when that overflows.
BOOLEAN CertificateTableAdvance(CERTIFICATE_TABLE_WALK *Walk, UINT32 Length);
