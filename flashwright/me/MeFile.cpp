// The volume scan: volumes are found by their file-system GUID in 16-byte
// steps, and the files of each are searched by name.
#include "flashwright/me/MeVolume.h"
#include "kit/Memory.h"

#define ME_SCAN_STEP 16u
#define FFS_ALIGNMENT 8u

// The file named Name among the files of the volume at W, of Length bytes.
static const EFI_FFS_FILE_HEADER *SearchVolume(const UINT8 *W, UINT32 Length, const EFI_GUID *Name) {
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(W);
  UINT64 Offset = Header->HeaderLength;
  while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= Length) {
    const auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(W + Offset);
    const UINT32 Size = FfsSize24(File->Size);
    if (Size == 0 || Size == EFI_SECTION_SIZE_EXTENDED) return nullptr;  // erased space
    // A file that reaches past its volume ends the search.
    if (Size < sizeof(EFI_FFS_FILE_HEADER) || Offset + Size > Length) return nullptr;
    if (CompareGuid(&File->Name, Name)) return File;
    Offset = (Offset + Size + FFS_ALIGNMENT - 1) & ~UINT64{FFS_ALIGNMENT - 1};
  }
  return nullptr;
}

const EFI_FFS_FILE_HEADER *FindMeFile(const EFI_FIRMWARE_VOLUME_HEADER *Volume, UINT32 AreaLength,
                                      const EFI_GUID *Name) {
  if (Volume == nullptr || Name == nullptr) return nullptr;
  UINT32 Length = static_cast<UINT32>(Volume->FvLength);
  if (Length > AreaLength) Length = AreaLength;
  if (Length <= ME_SCAN_STEP) return nullptr;
  const UINT8 *Area = reinterpret_cast<const UINT8 *>(Volume);
  UINT64 Offset = 0;
  while (Offset + ME_SCAN_STEP < Length) {
    const UINT64 Left = Length - Offset;
    const auto *W = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Area + Offset);
    if (Left < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
        !CompareGuid(reinterpret_cast<const EFI_GUID *>(Area + Offset + ME_SCAN_STEP), &gEfiFirmwareFileSystem2Guid)) {
      Offset += ME_SCAN_STEP;
      continue;
    }
    UINT64 VolumeLength = static_cast<UINT32>(W->FvLength);
    const UINT64 Searched = VolumeLength < Left ? VolumeLength : Left;
    const EFI_FFS_FILE_HEADER *File = SearchVolume(Area + Offset, static_cast<UINT32>(Searched), Name);
    if (File != nullptr) return File;
    // A volume too short to step over would hold the scan in place.
    Offset += VolumeLength < ME_SCAN_STEP ? ME_SCAN_STEP : VolumeLength;
  }
  return nullptr;
}
