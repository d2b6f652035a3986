// Routines the compiler may call on its own in a freestanding image (struct
// copies and clears). The host build takes them from the C library.
#include "kit/Memory.h"

extern "C" {
void *memcpy(void *Destination, const void *Source, UINTN Length) { return CopyMem(Destination, Source, Length); }
void *memmove(void *Destination, const void *Source, UINTN Length) { return CopyMem(Destination, Source, Length); }
void *memset(void *Buffer, int Value, UINTN Length) { return SetMem(Buffer, Length, static_cast<UINT8>(Value)); }
int memcmp(const void *A, const void *B, UINTN Length) {
  INTN Result = CompareMem(A, B, Length);
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}
}
