// The management engine's pass, the last entry of the region pass table: it
// finds the ME files in the update image's firmware volume, hands each
// payload to the ME and follows the ME to the end of its update.
#include "flashwright/BoardConfig.h"
#include "flashwright/checks/SecureLoad.h"
#include "flashwright/flash/RegionPass.h"
#include "flashwright/flash/WritePhase.h"
#include "flashwright/me/MeImage.h"
#include "flashwright/me/MeProcedures.h"
#include "flashwright/me/MeRun.h"
#include "flashwright/me/MeVolume.h"
#include "flashwright/service/RunState.h"
#include "kit/Memory.h"

VOID DropMeUnits(UINT32 Units) { SubtractPendingUnits(Units); }

// The ME's own percentage drives PendingUnits instead.
static VOID NoProgress(UINT32 Sent, UINT32 Total) {
  (void)Sent;
  (void)Total;
}

EFI_STATUS ApplyMeFile(const VOID *Payload, UINT32 PayloadSize, UINT32 Kind) {
  if (Kind == ME_FILE_KIND_ISH_DATA) {
    SendIshData(Payload, PayloadSize);
    return EFI_SUCCESS;
  }
  UINT16 Allowed = 0;
  if (IsUpdateAllowed(&Allowed) != MEU_SUCCESS || Allowed == 0) return EFI_UNSUPPORTED;
  if (Payload == nullptr) return EFI_SUCCESS;
  BOOLEAN Needed = FALSE;
  if (MeUpdateNeeded(Payload, PayloadSize, &Needed) != MEU_SUCCESS) return EFI_SUCCESS;
  if (Kind == ME_FILE_KIND_ISH_PARTITION) {
    UpdateMePartition(Payload, PayloadSize, ME_NAME_ISHC, 0, NoProgress);
  } else if (Needed) {
    UpdateMeFull(Payload, PayloadSize, nullptr, NoProgress);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PrepareMeUpdate(const VOID *Image) {
  const UINT32 SignedArea = LocateSignedArea(Image);
  if (SignedArea <= ME_VOLUME_OFFSET || SignedArea - ME_VOLUME_OFFSET < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return EFI_NOT_FOUND;
  }
  const auto *Volume =
      reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(static_cast<const UINT8 *>(Image) + ME_VOLUME_OFFSET);
  if (Volume->Signature != EFI_FVH_SIGNATURE) return EFI_NOT_FOUND;
  if (Volume->BlockMap[0].NumBlocks * Volume->BlockMap[0].Length == 0) return EFI_NOT_FOUND;
  // No file of the table in the volume: nothing to send and nothing to wait for.
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (const ME_FILE_ENTRY &Row : ME_FILE_TABLE) {
    if ((Row.Kind & 0xFFu) == ME_FILE_KIND_END) break;
    const EFI_FFS_FILE_HEADER *File = FindMeFile(Volume, SignedArea - ME_VOLUME_OFFSET, &Row.Name);
    if (File == nullptr) continue;
    VOID *Payload;
    UINTN PayloadSize;
    EFI_STATUS Status = ExtractFilePayload(File, FfsSize24(File->Size), &Payload, &PayloadSize);
    if (EFI_ERROR(Status)) return Status;
    Result = ApplyMeFile(Payload, static_cast<UINT32>(PayloadSize), Row.Kind);
    if (Payload != nullptr) FreePool(Payload);
  }
  return Result;
}

UINT32 MeRegionPass(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table) {
  (void)BiosRegionBase;
  (void)Table;
  const UINT32 MeUnits = UnitsOf4K(ME_PROGRESS_BYTES);
  if (IsValidationPass(Flags)) {
    AddPendingUnits(MeUnits);
    return 0;
  }
  if (PrepareMeUpdate(Image) != EFI_SUCCESS) {
    DropMeUnits(MeUnits);
    return 0;
  }
  WaitForMeUpdate();
  return 0;
}
