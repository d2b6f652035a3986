// Memory copy, fill and compare, GUID and string helpers, pool wrappers.
#include "kit/Memory.h"

#include "kit/Entry.h"

// In the .efi image memcpy/memmove/memset are ours and call CopyMem and
// SetMem, so the optimiser must not turn these loops back into those calls.
#if defined(__clang__)
#define KIT_NO_MEM_BUILTINS __attribute__((no_builtin("memcpy", "memmove", "memset")))
#else
#define KIT_NO_MEM_BUILTINS
#endif

// A machine word that may alias any other type, so the word loops below are
// well defined over byte buffers.
typedef UINT64 __attribute__((may_alias)) KIT_WORD;
static constexpr UINTN WORD_BYTES = sizeof(KIT_WORD);
static constexpr UINTN WORD_MASK = WORD_BYTES - 1;

static BOOLEAN IsWordAligned(const VOID *Pointer) {
  return (reinterpret_cast<UINTN>(Pointer) & WORD_MASK) == 0 ? TRUE : FALSE;
}

// Whole words move only when both pointers can reach word alignment
// together; the head up to that point and the tail go byte by byte. Each word
// is read before it is written, and two distinct pointers with the same
// alignment are at least a word apart, so an overlapping copy in the safe
// direction never reads a byte it has already overwritten.
KIT_NO_MEM_BUILTINS VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *Dst = static_cast<UINT8 *>(Destination);
  const auto *Src = static_cast<const UINT8 *>(Source);
  const UINTN DstAddress = reinterpret_cast<UINTN>(Dst);
  const UINTN SrcAddress = reinterpret_cast<UINTN>(Src);
  if (Length == 0 || DstAddress == SrcAddress) return Destination;
  const BOOLEAN SameAlignment = ((DstAddress ^ SrcAddress) & WORD_MASK) == 0 ? TRUE : FALSE;
  // Copy backwards only when the destination starts inside the source.
  if (DstAddress < SrcAddress || DstAddress - SrcAddress >= Length) {
    if (SameAlignment) {
      for (; Length > 0 && !IsWordAligned(Dst); --Length) *Dst++ = *Src++;
      for (; Length >= WORD_BYTES; Length -= WORD_BYTES) {
        *reinterpret_cast<KIT_WORD *>(Dst) = *reinterpret_cast<const KIT_WORD *>(Src);
        Dst += WORD_BYTES;
        Src += WORD_BYTES;
      }
    }
    for (; Length > 0; --Length) *Dst++ = *Src++;
    return Destination;
  }
  Dst += Length;
  Src += Length;
  if (SameAlignment) {
    for (; Length > 0 && !IsWordAligned(Dst); --Length) *--Dst = *--Src;
    for (; Length >= WORD_BYTES; Length -= WORD_BYTES) {
      Dst -= WORD_BYTES;
      Src -= WORD_BYTES;
      *reinterpret_cast<KIT_WORD *>(Dst) = *reinterpret_cast<const KIT_WORD *>(Src);
    }
  }
  for (; Length > 0; --Length) *--Dst = *--Src;
  return Destination;
}

KIT_NO_MEM_BUILTINS VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  auto *Dst = static_cast<UINT8 *>(Buffer);
  for (; Length > 0 && !IsWordAligned(Dst); --Length) *Dst++ = Value;
  const KIT_WORD Pattern = 0x0101010101010101ULL * Value;
  for (; Length >= WORD_BYTES; Length -= WORD_BYTES) {
    *reinterpret_cast<KIT_WORD *>(Dst) = Pattern;
    Dst += WORD_BYTES;
  }
  for (; Length > 0; --Length) *Dst++ = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const auto *Left = static_cast<const UINT8 *>(A);
  const auto *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

VOID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source) { return CopyMem(Destination, Source, sizeof(EFI_GUID)); }

UINTN AsciiStrLen(const CHAR8 *String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (String[Length] != 0) ++Length;
  return Length;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) ++Length;
  return Length;
}

UINTN StrLen(const CHAR16 *String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (String[Length] != 0) ++Length;
  return Length;
}

static VOID *AllocateOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocatePool(UINTN Size) { return AllocateOfType(EfiBootServicesData, Size); }

VOID *AllocateRuntimePool(UINTN Size) { return AllocateOfType(EfiRuntimeServicesData, Size); }

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) CopyMem(Buffer, Source, Size);
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
