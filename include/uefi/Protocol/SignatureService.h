// Signature service protocol, provided by another platform driver: PKCS#7
// checks and digests on behalf of the image verification.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gSignatureServiceProtocolGuid = {
    0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};

struct SIGNATURE_SERVICE_PROTOCOL;

// Operation selects the work (below); OutData and OutDataSize are in/out.
typedef EFI_STATUS(EFIAPI *SIGNATURE_SERVICE_SIGNED_DATA_OPERATION)(SIGNATURE_SERVICE_PROTOCOL *This, UINT8 *SignedData,
                                                                    UINTN SignedDataSize, UINT8 *Entry, UINTN EntrySize,
                                                                    UINT8 **OutData, UINTN *OutDataSize,
                                                                    UINT8 Operation, UINT32 Flags);
// Digest of the ranges concatenated in order, with the algorithm HashAlgorithm names.
typedef EFI_STATUS(EFIAPI *SIGNATURE_SERVICE_HASH_DATA)(SIGNATURE_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm,
                                                        UINTN RangeCount, const UINT8 *const *RangeStart,
                                                        const UINTN *RangeLength, UINT8 *Digest);

struct SIGNATURE_SERVICE_PROTOCOL {
  VOID *Reserved;  // first member; not used by this system
  SIGNATURE_SERVICE_SIGNED_DATA_OPERATION SignedDataOperation;
  SIGNATURE_SERVICE_HASH_DATA HashData;
};
static_assert(__builtin_offsetof(SIGNATURE_SERVICE_PROTOCOL, SignedDataOperation) == 8, "signature service layout");
static_assert(__builtin_offsetof(SIGNATURE_SERVICE_PROTOCOL, HashData) == 16, "signature service layout");

// Operations of SignedDataOperation. SignedData is one Authenticode signature
// (PKCS#7 SignedData); for 1, 12 and 16 Entry is the SignatureData of one
// database entry and OutData/OutDataSize carry the image digest in.
#define SIGNATURE_OP_RELEASE 0u           // end of the work on one signature
#define SIGNATURE_OP_VERIFY_DB 1u         // the db entry vouches for the signature over the digest
#define SIGNATURE_OP_DIGEST_ALGORITHM 6u  // *OutData[0] = index of the content's digest algorithm
#define SIGNATURE_OP_REVOKED_BY_DBX 12u   // the dbx entry revokes the signer
#define SIGNATURE_OP_TIMESTAMP_BY_DBT \
  16u                                         // the dbt entry vouches for the timestamp; low 32 bits of
                                              // *OutDataSize = signing time in seconds since 1970
#define SIGNATURE_OP_SIGNER_CERTIFICATES 17u  // CERTIFICATE_LIST of the signer's chain
#define SIGNATURE_OP_ALL_CERTIFICATES 18u     // CERTIFICATE_LIST of every certificate the signature carries

#define SIGNATURE_FLAGS_NONE 0u
#define SIGNATURE_FLAGS_DIGEST_ALGORITHM 1u
#define SIGNATURE_FLAGS_DATABASE 3u

// The buffer operations 17 and 18 return, packed: a count, then per
// certificate its DER size and its address. The caller frees it with FreePool.
#pragma pack(push, 1)
struct CERTIFICATE_LIST_ENTRY {
  UINT32 Size;
  UINT64 Address;
};
struct CERTIFICATE_LIST {
  UINT8 Count;
  CERTIFICATE_LIST_ENTRY Entries[1];  // Count entries
};
#pragma pack(pop)
static_assert(sizeof(CERTIFICATE_LIST_ENTRY) == 12, "certificate list entry");
static_assert(__builtin_offsetof(CERTIFICATE_LIST, Entries) == 1, "certificate list");
