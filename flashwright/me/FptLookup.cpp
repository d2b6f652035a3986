// The flash partition table: its checks and the entry lookup.
#include "flashwright/me/MeImage.h"

// Checks a flash partition table against the image size and then finds entries in it by name.
// ValidateFpt has to accept the header before FindFptEntry walks the entries behind it. ReadUint32
// joins bytes in little-endian order, so it works at any alignment, but its caller must have
// checked the bounds.
UINT32 ReadUint32(const VOID *Buffer, UINT32 Offset) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer) + Offset;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// A wrapped sum is smaller than its operands: 0xFFFFFFF0 + 0x20 gives 0x10 and FALSE. Sum is
// written even then.
BOOLEAN AddU32(UINT32 A, UINT32 B, UINT32 *Sum) {
  *Sum = A + B;
  return *Sum >= A;
}

MEU_STATUS ValidateFpt(const VOID *Image, UINT32 Size, const ME_FPT_HEADER **Header, UINT32 *FptEnd) {
  if (Header == nullptr || FptEnd == nullptr) return MEU_INVALID_PARAMETER;
  *Header = nullptr;
  *FptEnd = 0;
  if (Image == nullptr) return MEU_INVALID_PARAMETER;
  if (Size < ME_IMAGE_MIN_SIZE) return MEU_IMAGE_BOUNDS;
  const auto *Fpt = reinterpret_cast<const ME_FPT_HEADER *>(static_cast<const UINT8 *>(Image) + ME_FPT_HEADER_OFFSET);
  *Header = Fpt;
  if (Fpt->Signature != ME_FPT_SIGNATURE) return MEU_NO_FPT;
  const UINT32 Count = Fpt->NumEntries;
  if (Count == 0 || Count > ME_FPT_MAX_ENTRIES) return MEU_IMAGE_FORMAT;
  if (Size < ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_ENTRY) * (Count + 1)) return MEU_IMAGE_BOUNDS;
  const auto *Entries = reinterpret_cast<const ME_FPT_ENTRY *>(Fpt + 1);
  UINT32 Largest = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    UINT32 End;
    if (!AddU32(Entries[Index].Offset, Entries[Index].Length, &End) || End > Size) return MEU_IMAGE_FORMAT;
    if (End > Largest) Largest = End;
  }
  *FptEnd = Largest;
  return MEU_SUCCESS;
}

// The header has passed ValidateFpt, so its entry count is in bounds.
const ME_FPT_ENTRY *FindFptEntry(const ME_FPT_HEADER *Header, UINT32 Name) {
  if (Header == nullptr) return nullptr;
  const auto *Entries = reinterpret_cast<const ME_FPT_ENTRY *>(Header + 1);
  for (UINT32 Index = 0; Index < Header->NumEntries && Index < ME_FPT_MAX_ENTRIES; ++Index) {
    // Empty entries are skipped, so a later one of the same name can still match.
    if (Entries[Index].Name == Name && Entries[Index].Length != 0) return &Entries[Index];
  }
  return nullptr;
}
