// PE/COFF image information: checks that a file is a well-formed PE32, PE32+
// or TE image and reports what a loader needs to know about it. The file is
// read only through the caller's callback, which decides what lies within it.
#pragma once
#include "uefi/PeImage.h"

// Reads *ReadSize bytes at FileOffset into Buffer; fails for a range the
// file does not hold.
typedef EFI_STATUS(EFIAPI *PE_COFF_LOADER_READ_FILE)(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);

struct PE_COFF_LOADER_IMAGE_CONTEXT {
  // Set by the caller (the rest zeroed).
  VOID *Handle;
  PE_COFF_LOADER_READ_FILE ImageRead;
  // Filled by PeCoffLoaderGetImageInfo.
  UINT64 ImageAddress;        // linked base address
  UINT64 ImageSize;           // size of the image in memory
  UINT32 PeCoffHeaderOffset;  // file offset of the PE signature or of the TE header
  UINT16 Machine;
  UINT16 ImageType;  // Subsystem
  UINT16 Magic;      // 0x10B, 0x20B; 0 for TE
  BOOLEAN IsTeImage;
  UINT32 SizeOfHeaders;
  UINT32 SectionAlignment;
  UINT16 NumberOfSections;
  UINT32 SectionHeaderOffset;  // file offset of the section table
  UINT32 AddressOfEntryPoint;
  UINT32 TeStrippedSize;     // TE only: header bytes removed from the PE file
  UINT32 CertificateOffset;  // certificate table (file offset, size); 0, 0 when none
  UINT32 CertificateSize;
  EFI_STATUS ImageError;  // the reason of the last failure
};

// EFI_SUCCESS, EFI_UNSUPPORTED for a machine other than IA32, X64, EBC and
// AArch64, EFI_LOAD_ERROR for a malformed image or one that does not lie in
// the file, EFI_INVALID_PARAMETER without a context or callback.
EFI_STATUS PeCoffLoaderGetImageInfo(PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext);
