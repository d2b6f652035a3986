#include "kit/PoolArray.h"

#include "kit/Memory.h"

#define MAX_UINTN_VALUE (~static_cast<UINTN>(0))

EFI_STATUS GrowPoolArray(VOID **Array, UINTN Count, UINTN NewCapacity, UINTN ElementSize) {
  if (Array == nullptr || ElementSize == 0 || NewCapacity == 0 || NewCapacity < Count) return EFI_OUT_OF_RESOURCES;
  if (NewCapacity > MAX_UINTN_VALUE / ElementSize) return EFI_OUT_OF_RESOURCES;
  VOID *NewArray = AllocateZeroPool(NewCapacity * ElementSize);
  if (NewArray == nullptr) return EFI_OUT_OF_RESOURCES;
  VOID *OldArray = *Array;
  if (OldArray != nullptr) CopyMem(NewArray, OldArray, Count * ElementSize);
  // The new array is in place before the old one goes back to the pool.
  *Array = NewArray;
  if (OldArray != nullptr) FreePool(OldArray);
  return EFI_SUCCESS;
}
