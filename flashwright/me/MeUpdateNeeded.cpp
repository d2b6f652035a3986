// Whether the ME must be updated: a forced update, or a partition whose
// running version differs from the image's.
#include "board/Heci.h"
#include "flashwright/BoardConfig.h"
#include "flashwright/me/MeImage.h"
#include "flashwright/me/MeProcedures.h"
#include "flashwright/me/MeRun.h"
#include "kit/Hob.h"
#include "kit/Hw.h"
#include "kit/Memory.h"

static const UINT32 ME_COMPARED_PARTITIONS[] = {
    ME_FOURCC('R', 'B', 'E', 'P'), ME_FOURCC('F', 'T', 'P', 'R'), ME_FOURCC('P', 'M', 'C', 'P'),
    ME_FOURCC('P', 'C', 'H', 'C'), ME_FOURCC('I', 'S', 'H', 'C'), ME_FOURCC('I', 'O', 'M', 'P'),
    ME_FOURCC('N', 'P', 'H', 'Y'), ME_FOURCC('T', 'B', 'T', 'P'),
};

static UINT32 ReadStatusRegister(UINT32 Offset) {
  return MmioRead32(PCI_EXPRESS_BASE + HECI_CONFIG_OFFSET_IN_ECAM + Offset);
}

BOOLEAN MeForcedUpdate() {
  UINT32 R1 = ReadStatusRegister(HECI_FWSTS1);
  UINT32 R2 = ReadStatusRegister(HECI_FWSTS2);
  if (R1 == 0xFFFFFFFFu || R2 == 0xFFFFFFFFu) {
    // The host interface is hidden: earlier boot phases left its registers.
    VOID *Hob = GetFirstGuidHob(&gMeStatusHobGuid);
    if (Hob == nullptr || GetGuidHobDataSize(Hob) < sizeof(ME_STATUS_HOB_DATA)) return FALSE;
    ME_STATUS_HOB_DATA Saved;
    CopyMem(&Saved, GetGuidHobData(Hob), sizeof(Saved));
    R1 = Saved.FwStatus[0];
    R2 = Saved.FwStatus[1];
  }
  return (R1 & FWSTS1_STATE_MASK) == FWSTS1_STATE_RECOVERY || (R1 & FWSTS1_FORCED_UPDATE) != 0 ||
         (R2 & FWSTS2_FORCED_UPDATE) != 0;
}

UINT32 MeUpdateNeeded(const VOID *Payload, UINT32 PayloadSize, BOOLEAN *Needed) {
  if (PayloadSize == 0 || Needed == nullptr) return MEU_INVALID_PARAMETER;
  if (MeForcedUpdate()) *Needed = TRUE;
  for (UINT32 Name : ME_COMPARED_PARTITIONS) {
    if (*Needed) break;
    // A version that cannot be read counts as 0.0.0.0.
    ME_VERSION Running = {};
    ME_VERSION Image = {};
    GetRunningVersion(Name, &Running);
    ReadImageVersion(Payload, PayloadSize, Name, &Image);
    if (CompareMem(&Running, &Image, sizeof(ME_VERSION)) != 0) *Needed = TRUE;
  }
  return MEU_SUCCESS;
}
