// The questions the verification asks of db, dbx and dbt.
#pragma once
#include "uefi/Base.h"

// The database lists VerifyState.Digest in a list of DigestCertType.
BOOLEAN IsDigestInDatabase(const CHAR16 *DatabaseName);
// An entry of the database applies to the signed data for Operation
// (SIGNATURE_OP_VERIFY_DB for db, SIGNATURE_OP_REVOKED_BY_DBX for dbx,
// SIGNATURE_OP_TIMESTAMP_BY_DBT for dbt). A dbx that exists but cannot be
// read answers TRUE.
BOOLEAN IsSignedDataInDatabase(UINT8 *SignedData, UINTN SignedDataSize, const CHAR16 *DatabaseName, UINT8 Operation);
