// The management engine's pass, the last entry of the region pass table.
//
// The ME update itself (finding the ME files in the image's firmware volume,
// the HECI transfer, completion polling and the reset) is not built yet.
// Until it is, an update pass does what it does for an image without an ME
// volume: it checks the volume and takes the ME's share off PendingUnits,
// sending nothing to the ME.
#include "flashwright/flash/RegionPass.h"
#include "flashwright/flash/WritePhase.h"
#include "flashwright/service/RunState.h"
#include "board/UpdateImage.h"
#include "kit/Memory.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"

#define ME_PROGRESS_BYTES 0x600000u

static EFI_STATUS CheckMeVolume(const VOID *Image) {
  // Copied out: the volume need not be aligned in the image.
  EFI_FIRMWARE_VOLUME_HEADER Volume;
  CopyMem(&Volume, static_cast<const UINT8 *>(Image) + ME_VOLUME_OFFSET, sizeof(Volume));
  if (Volume.Signature != EFI_FVH_SIGNATURE) return EFI_NOT_FOUND;
  // The product in 32 bits, as the volume check defines it.
  if (Volume.BlockMap[0].NumBlocks * Volume.BlockMap[0].Length == 0) return EFI_NOT_FOUND;
  // A volume is there, but there is nothing yet to send it with.
  return EFI_UNSUPPORTED;
}

UINT32 MeRegionPass(const VOID *Image, UINT64 BiosRegionBase, UINT32 Flags, const VOID *Table) {
  (void)BiosRegionBase;
  (void)Table;
  const UINT32 MeUnits = UnitsOf4K(ME_PROGRESS_BYTES);
  if (IsValidationPass(Flags)) {
    AddPendingUnits(MeUnits);
    return 0;
  }
  EFI_STATUS Status = CheckMeVolume(Image);
  // No ME update was done: its share of the work is gone from the counter.
  SubtractPendingUnits(MeUnits);
  // The driver's 32-bit codes mark a failure with bit 31; nobody reads it yet.
  return EFI_ERROR(Status) ? 0x80000000u | static_cast<UINT32>(Status) : 0u;
}
