// The working record of the verification in progress, shared by the
// handler, the image digest and the database checks, and the digest
// algorithms they know.
#pragma once
#include "uefi/ImageAuthentication.h"

#define VERIFY_MAX_DIGEST_SIZE 64u
#define HASH_INDEX_NONE 4u

struct VERIFY_STATE {
  UINT8 *ImageBase;
  UINTN ImageSize;
  UINT32 PeHeaderOffset;
  UINT8 *PeHeader;
  UINT32 HashIndex;  // DigestAlgorithmTable index of the digest last selected; HASH_INDEX_NONE
  UINT8 Digest[VERIFY_MAX_DIGEST_SIZE];
  UINTN DigestSize;     // 0: none
  BOOLEAN DigestValid;  // Digest holds the digest of HashIndex (a failed attempt leaves it cleared)
  EFI_GUID DigestCertType;
  UINT8 AuditMode;
  // Set when a db certificate verified a signature of the image under
  // verification; cleared at the start of each verification and after a
  // successful one has published them.
  UINT32 DbMatchOffset;
  UINT32 DbMatchSize;
  INT32 SigningTime;  // set by a dbt match
};

extern VERIFY_STATE VerifyState;

struct DIGEST_ALGORITHM {
  UINTN DigestSize;
  const EFI_GUID *HashAlgorithm;  // given to the signature service
  const EFI_GUID *CertType;       // the signature-list type of such digests
};

#define DIGEST_ALGORITHM_COUNT 4u
// SHA-1, SHA-256, SHA-384, SHA-512.
extern const DIGEST_ALGORITHM DigestAlgorithmTable[DIGEST_ALGORITHM_COUNT];
