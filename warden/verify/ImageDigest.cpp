#include "warden/verify/ImageDigest.h"

#include "kit/Memory.h"
#include "uefi/PeImage.h"
#include "warden/dispatch/Registrations.h"
#include "warden/verify/VerifyState.h"

namespace {

// Parallel arrays in the form HashData takes: Length[i] bytes at Start[i].
struct DIGEST_RANGES {
  // One slot more than the limit: the count reaching it is the failure.
  const UINT8 *Start[IMAGE_DIGEST_MAX_RANGES + 1];
  UINTN Length[IMAGE_DIGEST_MAX_RANGES + 1];
  UINTN Count;
};

// Stores first and tests afterwards: with a limit of 27, the 28th call fills the spare slot and
// returns FALSE, and the caller must add no more.
BOOLEAN AddRange(DIGEST_RANGES *Ranges, UINTN Offset, UINTN Length) {
  Ranges->Start[Ranges->Count] = VerifyState.ImageBase + Offset;
  Ranges->Length[Ranges->Count] = Length;
  ++Ranges->Count;
  return Ranges->Count <= IMAGE_DIGEST_MAX_RANGES;
}

// Copies the value because the field may be unaligned. Offset is not compared with ImageSize here,
// so it must already be known to lie in the file.
UINT32 ReadUint32(UINTN Offset) {
  UINT32 Value;
  CopyMem(&Value, VerifyState.ImageBase + Offset, sizeof(Value));
  return Value;
}

UINT16 ReadUint16(UINTN Offset) {
  UINT16 Value;
  CopyMem(&Value, VerifyState.ImageBase + Offset, sizeof(Value));
  return Value;
}

// Offsets from the PE signature of the fields the digest needs.
#define PE_NUMBER_OF_SECTIONS 6u
#define PE_SIZE_OF_OPTIONAL_HEADER 20u
#define PE_MAGIC 24u
#define PE_SIZE_OF_HEADERS 0x54u
#define PE_CHECKSUM 0x58u
// PE32+ has these two fields 16 bytes further on (0x74 becomes 0x84, 0x98 becomes 0xA8); the
// offsets above hold for both formats.
#define PE32_NUMBER_OF_RVA_AND_SIZES 0x74u
#define PE32_CERTIFICATE_ENTRY 0x98u
#define PE32PLUS_NUMBER_OF_RVA_AND_SIZES 0x84u
#define PE32PLUS_CERTIFICATE_ENTRY 0xA8u

// Section headers sorted by PointerToRawData; equal offsets keep file order.
BOOLEAN SortSections(UINTN TableOffset, UINTN Count, EFI_IMAGE_SECTION_HEADER *Sorted) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN At = TableOffset + Index * sizeof(EFI_IMAGE_SECTION_HEADER);
    // Testing At first keeps the subtraction from wrapping.
    if (At > VerifyState.ImageSize || VerifyState.ImageSize - At < sizeof(EFI_IMAGE_SECTION_HEADER)) return FALSE;
    EFI_IMAGE_SECTION_HEADER Section;
    CopyMem(&Section, VerifyState.ImageBase + At, sizeof(Section));
    UINTN Position = Index;
    // An insertion sort; the strict comparison stops at an equal offset, which is what keeps file
    // order.
    while (Position > 0 && Sorted[Position - 1].PointerToRawData > Section.PointerToRawData) {
      Sorted[Position] = Sorted[Position - 1];
      --Position;
    }
    Sorted[Position] = Section;
  }
  return TRUE;
}

BOOLEAN AddSectionsAndTrailer(DIGEST_RANGES *Ranges, UINTN SizeOfHeaders, UINTN CertificateSize) {
  const UINTN Pe = VerifyState.PeHeaderOffset;
  const UINTN Count = ReadUint16(Pe + PE_NUMBER_OF_SECTIONS);
  if (Count * sizeof(EFI_IMAGE_SECTION_HEADER) > VerifyState.ImageSize) return FALSE;
  // No sections: nothing to sort, and no zero-sized block to ask the pool for.
  EFI_IMAGE_SECTION_HEADER *Sorted = nullptr;
  if (Count != 0) {
    Sorted = static_cast<EFI_IMAGE_SECTION_HEADER *>(AllocateZeroPool(Count * sizeof(EFI_IMAGE_SECTION_HEADER)));
    if (Sorted == nullptr) return FALSE;
  }
  BOOLEAN Ok = SortSections(Pe + 24 + ReadUint16(Pe + PE_SIZE_OF_OPTIONAL_HEADER), Count, Sorted);
  UINTN Hashed = SizeOfHeaders;
  for (UINTN Index = 0; Ok && Index < Count; ++Index) {
    const UINTN Pointer = Sorted[Index].PointerToRawData;
    const UINTN Size = Sorted[Index].SizeOfRawData;
    if (Size == 0) continue;
    // Within the file, recorded, and the running total still within the file.
    Ok = Pointer + Size <= VerifyState.ImageSize && AddRange(Ranges, Pointer, Size) &&
         (Hashed += Size) <= VerifyState.ImageSize;
  }
  // Hashed never exceeds the file here. The table must fit after what was
  // hashed, also when the sections reach the end of the file: otherwise it
  // lies inside hashed data.
  if (Ok && VerifyState.ImageSize - Hashed < CertificateSize) {
    Ok = FALSE;
  } else if (Ok && VerifyState.ImageSize - Hashed > CertificateSize) {
    Ok = AddRange(Ranges, Hashed, VerifyState.ImageSize - CertificateSize - Hashed);
  }
  if (Sorted != nullptr) FreePool(Sorted);
  return Ok;
}

}  // namespace

BOOLEAN ComputeImageDigest(UINT32 AlgorithmIndex) {
  // Clearing first means that a failure on the way does not leave an earlier image's digest
  // looking valid.
  ZeroMem(VerifyState.Digest, sizeof(VerifyState.Digest));
  VerifyState.DigestValid = FALSE;
  if (AlgorithmIndex >= DIGEST_ALGORITHM_COUNT) return FALSE;
  const DIGEST_ALGORITHM &Algorithm = DigestAlgorithmTable[AlgorithmIndex];
  // These fields are set before the headers are parsed, so they can name the algorithm while
  // DigestValid is FALSE.
  VerifyState.DigestSize = Algorithm.DigestSize;
  CopyGuid(&VerifyState.DigestCertType, Algorithm.CertType);
  VerifyState.HashIndex = AlgorithmIndex;

  const UINTN Pe = VerifyState.PeHeaderOffset;
  const UINT16 Magic = ReadUint16(Pe + PE_MAGIC);
  UINTN RvaCountAt = 0;
  UINTN EntryAt = 0;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    RvaCountAt = PE32_NUMBER_OF_RVA_AND_SIZES;
    EntryAt = PE32_CERTIFICATE_ENTRY;
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    RvaCountAt = PE32PLUS_NUMBER_OF_RVA_AND_SIZES;
    EntryAt = PE32PLUS_CERTIFICATE_ENTRY;
  } else {
    return FALSE;
  }
  const UINTN SizeOfHeaders = ReadUint32(Pe + PE_SIZE_OF_HEADERS);
  if (SizeOfHeaders > VerifyState.ImageSize) return FALSE;
  // The security directory has index 4, so its entry exists only when the count is 5 or more.
  const BOOLEAN HasEntry = ReadUint32(Pe + RvaCountAt) > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  const UINTN AfterChecksum = Pe + PE_CHECKSUM + 4;

  DIGEST_RANGES Ranges;
  Ranges.Count = 0;
  // At most three header ranges are added, well below the limit, so these results need no check.
  AddRange(&Ranges, 0, Pe + PE_CHECKSUM);
  if (!HasEntry) {
    // Keeps the next range from being empty and its length from wrapping.
    if (SizeOfHeaders <= AfterChecksum) return FALSE;
    AddRange(&Ranges, AfterChecksum, SizeOfHeaders - AfterChecksum);
  } else {
    const UINTN AfterEntry = Pe + EntryAt + sizeof(EFI_IMAGE_DATA_DIRECTORY);
    if (SizeOfHeaders <= AfterEntry) return FALSE;
    AddRange(&Ranges, AfterChecksum, Pe + EntryAt - AfterChecksum);
    AddRange(&Ranges, AfterEntry, SizeOfHeaders - AfterEntry);
  }
  // Skips the entry's 4-byte address. Only the size is used, so the table is taken to be the last
  // thing in the file.
  const UINTN CertificateSize = HasEntry ? ReadUint32(Pe + EntryAt + 4) : 0;
  if (!AddSectionsAndTrailer(&Ranges, SizeOfHeaders, CertificateSize)) return FALSE;
  VerifyState.DigestValid = !EFI_ERROR(SignatureService->HashData(
      SignatureService, Algorithm.HashAlgorithm, Ranges.Count, Ranges.Start, Ranges.Length, VerifyState.Digest));
  return VerifyState.DigestValid;
}

EFI_STATUS DigestBySignedData(UINT8 *SignedData, UINTN SignedDataSize, BOOLEAN *DigestFailed) {
  *DigestFailed = FALSE;
  UINT8 Index = 0;
  UINT8 *Result = &Index;
  UINTN ResultSize = 0;
  const EFI_STATUS Status = SignatureService->SignedDataOperation(
      SignatureService, SignedData, SignedDataSize, nullptr, 0, &Result, &ResultSize, SIGNATURE_OP_DIGEST_ALGORITHM,
      SIGNATURE_FLAGS_DIGEST_ALGORITHM);
  if (EFI_ERROR(Status)) return Status;
  if (Index >= DIGEST_ALGORITHM_COUNT) return EFI_UNSUPPORTED;
  if (!ComputeImageDigest(Index)) {
    *DigestFailed = TRUE;
    return EFI_SECURITY_VIOLATION;
  }
  return Status;
}
