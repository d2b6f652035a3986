// The Authenticode digest of the image in VerifyState: the whole file except
// the checksum, the certificate-table entry and the table itself, sections in
// file order. The signature service hashes the ranges; no file data is copied.
#pragma once
#include "uefi/Base.h"

#define IMAGE_DIGEST_MAX_RANGES 27u

// Fills Digest, DigestSize, DigestCertType and HashIndex for the algorithm
// (a DigestAlgorithmTable index); FALSE when the image cannot be hashed or
// the index is unknown.
BOOLEAN ComputeImageDigest(UINT32 AlgorithmIndex);
// The digest of the algorithm the signed data names: the service's status
// when that fails, EFI_UNSUPPORTED for an unknown algorithm,
// EFI_SECURITY_VIOLATION when the image cannot be hashed. *DigestFailed is
// TRUE only in the last case, which the service's own status can resemble.
EFI_STATUS DigestBySignedData(UINT8 *SignedData, UINTN SignedDataSize, BOOLEAN *DigestFailed);
