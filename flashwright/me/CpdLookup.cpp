// Code partition directories: the manifest entry, extension 22 and the
// variants of a partition laid back to back.
#include "flashwright/me/MeImage.h"

// Walks code partition directories that lie back to back in memory and pulls single facts out of
// their manifests. A directory's entry list leads to its manifest, the manifest's extensions lead
// to the partition-information record, and that record gives the partition's length and key. The
// variant search repeats this chain at each directory and uses the length found to step to the
// next one. Offsets are relative to the directory passed in, and sizes are checked against the
// bytes left before anything behind them is read.
MEU_STATUS FindManifest(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *ManifestOffset) {
  if (Directory == nullptr || ManifestOffset == nullptr) return MEU_INVALID_PARAMETER;
  if (Length < sizeof(ME_CPD_HEADER)) return MEU_IMAGE_BOUNDS;
  const UINT8 *Base = static_cast<const UINT8 *>(Directory);
  const auto *Header = reinterpret_cast<const ME_CPD_HEADER *>(Base);
  if (Header->Signature != ME_CPD_SIGNATURE || Header->PartitionName != Name) return MEU_IMAGE_FORMAT;
  const UINT32 Count = Header->NumEntries;
  if (Count == 0 || Count > ME_CPD_MAX_ENTRIES) return MEU_IMAGE_BOUNDS;
  // The entries start at the length the header itself gives, so header and table are checked
  // together. The sum is made in 64 bits so that it cannot wrap to a small value and pass.
  if (UINT64{Header->HeaderLength} + UINT64{sizeof(ME_CPD_ENTRY)} * Count > Length) return MEU_IMAGE_BOUNDS;
  const auto *Entries = reinterpret_cast<const ME_CPD_ENTRY *>(Base + Header->HeaderLength);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const ME_CPD_ENTRY &Entry = Entries[Index];
    // The name is compared as three words: partition name, manifest suffix, then zero.
    if (Entry.Name[0] != Name || Entry.Name[1] != ME_MANIFEST_SUFFIX || Entry.Name[2] != 0) continue;
    const UINT32 Offset = Entry.Offset & ME_CPD_OFFSET_MASK;
    // Leaves room for a minimal manifest before its signature is read.
    if (UINT64{Offset} + ME_MANIFEST_MIN_BYTES > Length) return MEU_IMAGE_BOUNDS;
    if (ReadUint32(Base, Offset + __builtin_offsetof(ME_MANIFEST_HEADER, Signature)) != ME_MN2_SIGNATURE) {
      return MEU_IMAGE_FORMAT;
    }
    *ManifestOffset = Offset;
    return MEU_SUCCESS;
  }
  return MEU_MANIFEST_NOT_FOUND;
}

// Extension 22 of the partition's manifest, wholly inside the buffer.
static MEU_STATUS FindPartitionInfo(const VOID *Directory, UINT32 Length, UINT32 Name,
                                    const ME_PARTITION_INFO_EXTENSION **Extension) {
  UINT32 Offset;
  MEU_STATUS Status = FindManifest(Directory, Length, Name, &Offset);
  if (Status != MEU_SUCCESS) return Status;
  const UINT8 *Manifest = static_cast<const UINT8 *>(Directory) + Offset;
  const auto *Header = reinterpret_cast<const ME_MANIFEST_HEADER *>(Manifest);
  if (Header->Signature != ME_MN2_SIGNATURE) return MEU_IMAGE_FORMAT;
  const UINT32 Words = Header->Size;
  // FindManifest has shown that Offset is within Length, so the subtraction cannot wrap. Passing
  // this test also means Words * 4 fits in 32 bits below.
  if (Words > ME_MANIFEST_MAX_WORDS || UINT64{Words} * 4 > Length - Offset) return MEU_IMAGE_BOUNDS;
  // The header must end before the manifest does, so Position starts below End and End - Position
  // cannot wrap.
  if (Words < ME_MANIFEST_MIN_WORDS || Header->HeaderLength >= Words) return MEU_IMAGE_FORMAT;
  const UINT32 End = Words * 4;
  UINT32 Position = Header->HeaderLength * 4;
  for (;;) {
    if (End - Position < sizeof(ME_MANIFEST_EXTENSION)) return MEU_EXTENSION_NOT_FOUND;
    const auto *Ext = reinterpret_cast<const ME_MANIFEST_EXTENSION *>(Manifest + Position);
    // A length of zero would keep Position in place and loop forever; one beyond End would make
    // the next subtraction wrap.
    if (Ext->Length < sizeof(ME_MANIFEST_EXTENSION) || Ext->Length > End - Position) return MEU_IMAGE_FORMAT;
    if (Ext->Type == ME_EXT_PARTITION_INFO) {
      if (Ext->Length < ME_EXT_PARTITION_INFO_MIN) return MEU_IMAGE_FORMAT;
      *Extension = reinterpret_cast<const ME_PARTITION_INFO_EXTENSION *>(Ext);
      return MEU_SUCCESS;
    }
    Position += Ext->Length;
  }
}

// The output is written only on success. A null Directory is caught further down, in FindManifest.
MEU_STATUS ReadPartitionLength(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *PartitionLength) {
  if (PartitionLength == nullptr) return MEU_INVALID_PARAMETER;
  const ME_PARTITION_INFO_EXTENSION *Extension;
  MEU_STATUS Status = FindPartitionInfo(Directory, Length, Name, &Extension);
  if (Status == MEU_SUCCESS) *PartitionLength = Extension->PartitionLength;
  return Status;
}

MEU_STATUS ReadVariantKey(const VOID *Directory, UINT32 Length, UINT32 Name, UINT32 *Key) {
  if (Key == nullptr) return MEU_INVALID_PARAMETER;
  const ME_PARTITION_INFO_EXTENSION *Extension;
  MEU_STATUS Status = FindPartitionInfo(Directory, Length, Name, &Extension);
  if (Status == MEU_SUCCESS) *Key = Extension->VariantKey;
  return Status;
}

// Partitions are laid back to back from the start of the region; where the
// bytes are not a directory (the erased 0xFF of padding past a table's end,
// say), the chain ends and no further variant is there.
MEU_STATUS FindCpdVariant(const VOID *Region, UINT32 Length, UINT32 Name, UINT32 Key, UINT32 *Offset,
                          UINT32 *VariantLength, BOOLEAN *Found) {
  if (Region == nullptr || Offset == nullptr || VariantLength == nullptr || Found == nullptr) {
    return MEU_INVALID_PARAMETER;
  }
  if (Length < sizeof(ME_CPD_HEADER)) return MEU_IMAGE_BOUNDS;
  *Found = FALSE;
  const UINT8 *Base = static_cast<const UINT8 *>(Region);
  UINT32 Cursor = 0;
  for (;;) {
    const UINT32 Left = Length - Cursor;
    if (Left < sizeof(UINT32) || ReadUint32(Base, Cursor) != ME_CPD_SIGNATURE) return MEU_SUCCESS;
    if (Left < sizeof(ME_CPD_HEADER)) return MEU_IMAGE_BOUNDS;
    const auto *Header = reinterpret_cast<const ME_CPD_HEADER *>(Base + Cursor);
    const UINT32 OwnName = Header->PartitionName;
    UINT32 PartitionLength;
    MEU_STATUS Status = ReadPartitionLength(Base + Cursor, Left, OwnName, &PartitionLength);
    if (Status != MEU_SUCCESS) return Status;
    if (PartitionLength == 0) return MEU_IMAGE_FORMAT;
    BOOLEAN Match = OwnName == Name;
    if (Match && Key != 0) {
      UINT32 OwnKey;
      Status = ReadVariantKey(Base + Cursor, Left, Name, &OwnKey);
      if (Status != MEU_SUCCESS) return Status;
      Match = OwnKey == Key;
    }
    UINT32 End;
    const BOOLEAN Fits = AddU32(Cursor, PartitionLength, &End);
    if (Match) {
      if (!Fits || End > Length) return MEU_IMAGE_FORMAT;
      *Offset = Cursor;
      *VariantLength = PartitionLength;
      *Found = TRUE;
      return MEU_SUCCESS;
    }
    if (!Fits || End >= Length) return MEU_SUCCESS;
    Cursor = End;
  }
}
