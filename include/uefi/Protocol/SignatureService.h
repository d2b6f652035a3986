// Signature service protocol, provided by another platform driver: PKCS#7
// checks and digests on behalf of the image verification.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gSignatureServiceProtocolGuid = {0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};

struct SIGNATURE_SERVICE_PROTOCOL;

// Operation selects the work (see the verification handler); OutData and
// OutDataSize are in/out.
typedef EFI_STATUS(EFIAPI *SIGNATURE_SERVICE_SIGNED_DATA_OPERATION)(SIGNATURE_SERVICE_PROTOCOL *This,
                                                                    UINT8 *SignedData, UINTN SignedDataSize,
                                                                    UINT8 *Entry, UINTN EntrySize, UINT8 **OutData,
                                                                    UINTN *OutDataSize, UINT8 Operation,
                                                                    UINT32 Flags);
// Digest of the ranges concatenated in order, with the algorithm HashAlgorithm names.
typedef EFI_STATUS(EFIAPI *SIGNATURE_SERVICE_HASH_DATA)(SIGNATURE_SERVICE_PROTOCOL *This,
                                                        const EFI_GUID *HashAlgorithm, UINTN RangeCount,
                                                        const UINT8 *const *RangeStart, const UINTN *RangeLength,
                                                        UINT8 *Digest);

struct SIGNATURE_SERVICE_PROTOCOL {
  VOID *Reserved;  // first member; not used by this system
  SIGNATURE_SERVICE_SIGNED_DATA_OPERATION SignedDataOperation;
  SIGNATURE_SERVICE_HASH_DATA HashData;
};
static_assert(__builtin_offsetof(SIGNATURE_SERVICE_PROTOCOL, SignedDataOperation) == 8, "signature service layout");
static_assert(__builtin_offsetof(SIGNATURE_SERVICE_PROTOCOL, HashData) == 16, "signature service layout");
