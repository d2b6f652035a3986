// The two update procedures: a full update of the partitions the ME asks
// for, and an update of one partition, each in the variant that fits the ME.
#include "board/Heci.h"
#include "flashwright/me/MeImage.h"
#include "flashwright/me/MeProcedures.h"
#include "kit/Memory.h"

// Chooses which byte ranges of an ME image are sent to the ME, and hands them to the sender. A
// full update takes either a table image, from which it gathers the required partitions and then
// those the ME reports, or a bare FTPR partition, which is sent whole. A single-partition update
// first asks the ME whether it has that partition, then sends one piece. On both routes
// ChooseVariant can swap a table entry for a variant stored behind the table's partitions.
static const UINT32 FPT_REQUIRED_PARTITIONS[] = {ME_NAME_FTPR, ME_NAME_NFTP, ME_NAME_RBEP};

// The partition-info reply in pool memory; NULL when out of memory.
static MEU_STATUS QueryPartitions(FWU_PARTITION_INFO_RSP **Info) {
  *Info = static_cast<FWU_PARTITION_INFO_RSP *>(AllocateZeroPool(sizeof(FWU_PARTITION_INFO_RSP)));
  if (*Info == nullptr) return MEU_OUT_OF_MEMORY;
  MEU_STATUS Status = GetPartitionInfo(*Info);
  // Callers loop up to PartitionCount over the Partitions array, so a larger count must fail here,
  // before any index is used.
  if (Status == MEU_SUCCESS && (*Info)->PartitionCount > FWU_MAX_PARTITIONS) Status = MEU_TOO_MANY_PARTITIONS;
  if (Status != MEU_SUCCESS) {
    // A failed query leaves the caller nothing to free; only on success does the caller own the
    // buffer.
    FreePool(*Info);
    *Info = nullptr;
  }
  return Status;
}

// For a variant partition of the table: the variant with the ME's key when
// the table's own entry carries another one. Nothing beyond the table's end
// means no other variant, and the table's entry stays.
static MEU_STATUS ChooseVariant(const UINT8 *Image, UINT32 Size, UINT32 FptEnd, UINT32 Name, UINT32 Key,
                                ME_PIECE *Piece) {
  // AddU32 reports a wrapped sum, so an entry near 4 GiB cannot pass the size check with a small
  // End.
  UINT32 End;
  if (!AddU32(Piece->Offset, Piece->Length, &End) || End > Size) return MEU_IMAGE_BOUNDS;
  UINT32 OwnKey;
  MEU_STATUS Status = ReadVariantKey(Image + Piece->Offset, Piece->Length, Name, &OwnKey);
  // Status is already MEU_SUCCESS in the last two cases, so a matching key or an image that ends
  // with the table keeps Piece as it came in.
  if (Status != MEU_SUCCESS || OwnKey == Key || FptEnd == Size) return Status;
  UINT32 Offset;
  UINT32 Length;
  BOOLEAN Found;
  Status = FindCpdVariant(Image + FptEnd, Size - FptEnd, Name, Key, &Offset, &Length, &Found);
  if (Status != MEU_SUCCESS || !Found) return Status;
  UINT32 Start;
  // The search began at FptEnd, so its offset is relative to that point: with FptEnd 0x200000 and
  // Offset 0x3000, the piece starts at 0x203000 of the image.
  if (!AddU32(FptEnd, Offset, &Start)) return MEU_IMAGE_FORMAT;
  Piece->Offset = Start;
  Piece->Length = Length;
  return MEU_SUCCESS;
}

static MEU_STATUS UpdateFromTable(const UINT8 *Image, UINT32 Size, const UINT8 *Identifier,
                                  ME_PROGRESS_FUNCTION Progress) {
  const ME_FPT_HEADER *Header;
  UINT32 FptEnd;
  MEU_STATUS Status = ValidateFpt(Image, Size, &Header, &FptEnd);
  if (Status != MEU_SUCCESS) return Status;
  ME_PIECE Pieces[ME_MAX_PIECES];
  UINT32 Count = 0;
  // These pieces come first, in the array's order, and a missing one ends the update before the ME
  // is asked anything.
  for (UINT32 Name : FPT_REQUIRED_PARTITIONS) {
    const ME_FPT_ENTRY *Entry = FindFptEntry(Header, Name);
    if (Entry == nullptr) return MEU_REQUIRED_PARTITION_MISSING;
    Pieces[Count++] = {Entry->Offset, Entry->Length};
  }
  FWU_PARTITION_INFO_RSP *Info;
  Status = QueryPartitions(&Info);
  if (Status != MEU_SUCCESS) return Status;
  // A failing ChooseVariant ends the loop through Status and not by a return, so the reply is
  // still freed below.
  for (UINT32 Index = 0; Index < Info->PartitionCount && Status == MEU_SUCCESS; ++Index) {
    const FWU_PARTITION_ENTRY &Reported = Info->Partitions[Index];
    const ME_FPT_ENTRY *Entry = FindFptEntry(Header, Reported.Name);
    if (Entry == nullptr) continue;  // the image does not carry it
    ME_PIECE Piece = {Entry->Offset, Entry->Length};
    if (IsVariantPartition(Reported.Name)) {
      Status = ChooseVariant(Image, Size, FptEnd, Reported.Name, Reported.VariantKey, &Piece);
    }
    if (Status == MEU_SUCCESS) Pieces[Count++] = Piece;
  }
  FreePool(Info);
  if (Status != MEU_SUCCESS) return Status;
  return SendMeImage(Pieces, Count, Image, Size, FALSE, 0, Identifier, Progress);
}

MEU_STATUS UpdateMeFull(const VOID *Image, UINT32 Size, const UINT8 *Identifier, ME_PROGRESS_FUNCTION Progress) {
  if (Image == nullptr || Size == 0) return MEU_INVALID_PARAMETER;
  if (Size < ME_IMAGE_MIN_SIZE) return MEU_IMAGE_BOUNDS;
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  if (ReadUint32(Bytes, ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE) {
    return UpdateFromTable(Bytes, Size, Identifier, Progress);
  }
  if (ReadUint32(Bytes, 0) == ME_CPD_SIGNATURE) {
    if (!IsCpdFullUpdateName(ReadUint32(Bytes, __builtin_offsetof(ME_CPD_HEADER, PartitionName)))) {
      return MEU_FULL_UPDATE_NOT_ALLOWED;
    }
    return SendWholeImage(Image, Size, Identifier, Progress);
  }
  return MEU_IMAGE_FORMAT;
}

MEU_STATUS UpdateMePartition(const VOID *Image, UINT32 Size, UINT32 PartitionName, UINT32 VariantKey,
                             ME_PROGRESS_FUNCTION Progress) {
  if (Image == nullptr || Size == 0) return MEU_INVALID_PARAMETER;
  if (PartitionName == 0) return MEU_NO_PARTITION_NAME;
  if (Size < ME_IMAGE_MIN_SIZE) return MEU_IMAGE_BOUNDS;
  const auto *Bytes = static_cast<const UINT8 *>(Image);
  const BOOLEAN Table = ReadUint32(Bytes, ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE;
  if (!Table) {
    if (ReadUint32(Bytes, 0) != ME_CPD_SIGNATURE) return MEU_IMAGE_FORMAT;
    if (!IsCpdPartialUpdateName(ReadUint32(Bytes, __builtin_offsetof(ME_CPD_HEADER, PartitionName)))) {
      return MEU_PARTIAL_UPDATE_NOT_ALLOWED;
    }
  }
  FWU_PARTITION_INFO_RSP *Info;
  MEU_STATUS Status = QueryPartitions(&Info);
  if (Status != MEU_SUCCESS) return Status;
  BOOLEAN Reported = FALSE;
  for (UINT32 Index = 0; Index < Info->PartitionCount && !Reported; ++Index) {
    if (Info->Partitions[Index].Name != PartitionName) continue;
    Reported = TRUE;
    if (VariantKey == 0) VariantKey = Info->Partitions[Index].VariantKey;
  }
  FreePool(Info);
  if (!Reported) return MEU_PARTITION_NOT_IN_ME;

  ME_PIECE Piece;
  if (Table) {
    const ME_FPT_HEADER *Header;
    UINT32 FptEnd;
    Status = ValidateFpt(Image, Size, &Header, &FptEnd);
    if (Status != MEU_SUCCESS) return Status;
    const ME_FPT_ENTRY *Entry = FindFptEntry(Header, PartitionName);
    if (Entry == nullptr) return MEU_PARTITION_NOT_FOUND;
    Piece = {Entry->Offset, Entry->Length};
    if (IsVariantPartition(PartitionName)) {
      Status = ChooseVariant(Bytes, Size, FptEnd, PartitionName, VariantKey, &Piece);
      if (Status != MEU_SUCCESS) return Status;
    }
  } else {
    const UINT32 Key = IsVariantPartition(PartitionName) ? VariantKey : 0;
    BOOLEAN Found;
    Status = FindCpdVariant(Image, Size, PartitionName, Key, &Piece.Offset, &Piece.Length, &Found);
    if (Status != MEU_SUCCESS) return Status;
    if (!Found) return MEU_PARTITION_NOT_FOUND;
  }
  return SendMeImage(&Piece, 1, Image, Size, TRUE, PartitionName, nullptr, Progress);
}
