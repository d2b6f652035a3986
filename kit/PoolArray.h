// Growing a boot-services pool array that is only ever appended to: the one
// routine behind the drivers' handler, volume and image lists.
#pragma once
#include "uefi/Base.h"

// Replaces *Array (Count elements of ElementSize bytes in use; NULL when
// Count is 0) by a new zero-filled pool array of NewCapacity elements holding
// the same first Count elements, and frees the old array.
//
// On failure it returns EFI_OUT_OF_RESOURCES and changes nothing: *Array is
// still the caller's old array, not freed. It fails when the pool has no
// memory, and without asking the pool when NewCapacity * ElementSize would
// overflow UINTN (the size is never wrapped to a small block), when
// ElementSize or NewCapacity is 0, or when NewCapacity is below Count (a
// caller's capacity sum that wrapped).
EFI_STATUS GrowPoolArray(VOID **Array, UINTN Count, UINTN NewCapacity, UINTN ElementSize);
