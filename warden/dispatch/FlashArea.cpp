// Flash-area record loading. Only whole elements whose descriptor lies inside
// the record are copied, so a short or odd-sized record is never read past.
#include "warden/dispatch/FlashArea.h"

#include "kit/Entry.h"
#include "kit/Hob.h"
#include "kit/Memory.h"
#include "kit/ConfigTable.h"

constinit FLASH_AREA_LIST FlashAreaList = {nullptr, nullptr, 0};

const FLASH_AREA_DESCRIPTOR *NextFlashArea(const FLASH_AREA_DESCRIPTOR *Current) {
  if (FlashAreaList.Base == nullptr) return nullptr;
  const UINT8 *Next =
      Current == nullptr ? FlashAreaList.Base : reinterpret_cast<const UINT8 *>(Current) + FlashAreaList.DescriptorSize;
  if (Next >= FlashAreaList.End) return nullptr;
  return reinterpret_cast<const FLASH_AREA_DESCRIPTOR *>(Next);
}

// A record the list can be read from: long enough for its header, a non-zero
// stride, and descriptors holding every field that is read.
static BOOLEAN IsUsableRecord(const FLASH_AREA_RECORD_HEADER *Header, UINTN Length) {
  if (Length < sizeof(FLASH_AREA_RECORD_HEADER)) return FALSE;
  if (Header->ElementStride == 0) return FALSE;
  return Header->DescriptorSize >= sizeof(FLASH_AREA_DESCRIPTOR) ? TRUE : FALSE;
}

// Whole elements, (Length - 40) / Stride, less any trailing ones whose
// descriptor would end past the record.
static UINTN WholeElementCount(UINTN Length, UINT32 DescriptorSize, UINT32 Stride) {
  const UINTN Area = Length - sizeof(FLASH_AREA_RECORD_HEADER);
  const UINTN Needed = FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET + static_cast<UINTN>(DescriptorSize);
  if (Area < Needed) return 0;
  const UINTN ByStride = Area / Stride;
  const UINTN Fitting = (Area - Needed) / Stride + 1;
  return ByStride < Fitting ? ByStride : Fitting;
}

static BOOLEAN CopyDescriptors(const UINT8 *Record, UINTN Count, UINT32 DescriptorSize, UINT32 Stride) {
  auto *List = static_cast<UINT8 *>(AllocatePool(Count * DescriptorSize));
  if (List == nullptr) return FALSE;
  const UINT8 *Element = Record + sizeof(FLASH_AREA_RECORD_HEADER);
  for (UINTN Index = 0; Index < Count; ++Index, Element += Stride) {
    CopyMem(List + Index * DescriptorSize, Element + FLASH_AREA_ELEMENT_DESCRIPTOR_OFFSET, DescriptorSize);
  }
  FlashAreaList.Base = List;
  FlashAreaList.End = List + Count * DescriptorSize;
  FlashAreaList.DescriptorSize = DescriptorSize;
  return TRUE;
}

// The HOB list goes away with boot services; a runtime copy keeps the record
// for those who look it up later.
static VOID PublishRecord(const UINT8 *Record, UINTN Length) {
  VOID *Copy = AllocateRuntimePool(Length);
  if (Copy == nullptr) return;
  CopyMem(Copy, Record, Length);
  if (EFI_ERROR(gBS->InstallConfigurationTable(&gFlashAreaRecordGuid, Copy))) FreePool(Copy);
}

VOID LoadFlashAreaRecord() {
  BOOLEAN FromHob = FALSE;
  const auto *Record = static_cast<const UINT8 *>(FindConfigurationTable(&gFlashAreaRecordGuid));
  if (Record == nullptr) {
    Record = static_cast<const UINT8 *>(GetFirstGuidHob(&gFlashAreaRecordGuid));
    FromHob = TRUE;
  }
  if (Record == nullptr) return;
  const auto *Header = reinterpret_cast<const FLASH_AREA_RECORD_HEADER *>(Record);
  const UINTN Length = Header->Hob.Header.HobLength;
  // A record without readable descriptors leaves the list empty; it is
  // still the platform's record and is passed on all the same.
  if (IsUsableRecord(Header, Length)) {
    const UINTN Count = WholeElementCount(Length, Header->DescriptorSize, Header->ElementStride);
    if (Count != 0 && !CopyDescriptors(Record, Count, Header->DescriptorSize, Header->ElementStride)) return;
  }
  if (FromHob) PublishRecord(Record, Length);
}
