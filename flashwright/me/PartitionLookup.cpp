// Finding a partition in a table image or a bare partition, and its version.
#include "flashwright/me/MeImage.h"

// Finds a partition inside an ME image and reads the version from its manifest. LocatePartition
// tells the two image forms apart by signature: a table image is looked up by entry, a bare
// partition is searched from its start. This list restricts only the bare form, by the name in the
// image's header; a table image may carry other names. ReadImageVersion builds on that lookup, and
// the small name tests also steer the update procedures.
static const UINT32 CPD_LOCATABLE_NAMES[] = {
    ME_FOURCC('F', 'T', 'P', 'R'), ME_FOURCC('P', 'C', 'H', 'C'), ME_FOURCC('I', 'S', 'H', 'C'),
    ME_FOURCC('W', 'C', 'O', 'D'), ME_FOURCC('I', 'S', 'I', 'F'), ME_FOURCC('S', 'A', 'M', 'F'),
    ME_FOURCC('L', 'O', 'C', 'L'), ME_FOURCC('P', 'M', 'C', 'P'), ME_FOURCC('P', 'S', 'E', 'P'),
    ME_FOURCC('O', 'E', 'M', 'P'), ME_FOURCC('I', 'O', 'M', 'P'), ME_FOURCC('I', 'U', 'N', 'P'),
    ME_FOURCC('A', 'D', 'S', 'P'), ME_FOURCC('T', 'B', 'T', 'P'), ME_FOURCC('G', 'B', 'S', 'T'),
    ME_FOURCC('N', 'P', 'H', 'Y'), ME_FOURCC('P', 'P', 'H', 'Y'), ME_FOURCC('S', 'P', 'H', 'Y'),
};

BOOLEAN IsCpdLocatableName(UINT32 Name) {
  for (UINT32 Listed : CPD_LOCATABLE_NAMES)
    if (Listed == Name) return TRUE;
  return FALSE;
}

// The locatable names without "FTPR".
BOOLEAN IsCpdPartialUpdateName(UINT32 Name) { return Name != ME_NAME_FTPR && IsCpdLocatableName(Name); }

BOOLEAN IsCpdFullUpdateName(UINT32 Name) { return Name == ME_NAME_FTPR; }

// These are the names for which the update procedures compare variant keys; other partitions are
// taken as found.
BOOLEAN IsVariantPartition(UINT32 Name) { return Name == ME_NAME_LOCL || Name == ME_NAME_WCOD; }

MEU_STATUS LocatePartition(const VOID *Image, UINT32 Size, UINT32 Name, UINT32 *Offset, UINT32 *PartitionLength) {
  if (Image == nullptr || Offset == nullptr || PartitionLength == nullptr) return MEU_INVALID_PARAMETER;
  if (Size < ME_IMAGE_MIN_SIZE) return MEU_IMAGE_BOUNDS;
  UINT32 Start;
  UINT32 Length;
  if (ReadUint32(Image, ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE) {
    const ME_FPT_HEADER *Header;
    UINT32 FptEnd;
    MEU_STATUS Status = ValidateFpt(Image, Size, &Header, &FptEnd);
    if (Status != MEU_SUCCESS) return Status;
    const ME_FPT_ENTRY *Entry = FindFptEntry(Header, Name);
    if (Entry == nullptr) return MEU_PARTITION_NOT_FOUND;
    Start = Entry->Offset;
    Length = Entry->Length;
  } else if (ReadUint32(Image, 0) == ME_CPD_SIGNATURE) {
    if (!IsCpdLocatableName(ReadUint32(Image, __builtin_offsetof(ME_CPD_HEADER, PartitionName)))) {
      return MEU_IMAGE_FORMAT;
    }
    BOOLEAN Found;
    MEU_STATUS Status = FindCpdVariant(Image, Size, Name, 0, &Start, &Length, &Found);
    if (Status != MEU_SUCCESS) return Status;
    if (!Found) return MEU_PARTITION_NOT_FOUND;
  } else {
    return MEU_IMAGE_FORMAT;
  }
  UINT32 End;
  if (!AddU32(Start, Length, &End) || End > Size) return MEU_IMAGE_BOUNDS;
  *Offset = Start;
  *PartitionLength = Length;
  return MEU_SUCCESS;
}

MEU_STATUS ReadImageVersion(const VOID *Image, UINT32 Size, UINT32 Name, ME_VERSION *Version) {
  if (Version == nullptr) return MEU_INVALID_PARAMETER;
  UINT32 Start;
  UINT32 Length;
  MEU_STATUS Status = LocatePartition(Image, Size, Name, &Start, &Length);
  if (Status != MEU_SUCCESS) return Status;
  const UINT8 *Partition = static_cast<const UINT8 *>(Image) + Start;
  UINT32 Manifest;
  // LocatePartition has shown that Start plus the length ends within Size, so this subtraction
  // cannot wrap.
  Status = FindManifest(Partition, Size - Start, Name, &Manifest);
  if (Status != MEU_SUCCESS) return Status;
  const auto *Header = reinterpret_cast<const ME_MANIFEST_HEADER *>(Partition + Manifest);
  Version->Major = Header->Major;
  Version->Minor = Header->Minor;
  Version->Hotfix = Header->Hotfix;
  Version->Build = Header->Build;
  return MEU_SUCCESS;
}
