// EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL (PI): installed under the GUID of
// the GUID-defined section it extracts. OutputBuffer comes from the pool and
// belongs to the caller.
#pragma once
#include "uefi/Base.h"

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_EXTRACT_GUIDED_SECTION)(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This,
                                                       const VOID *InputSection, VOID **OutputBuffer, UINTN *OutputSize,
                                                       UINT32 *AuthenticationStatus);

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL {
  EFI_EXTRACT_GUIDED_SECTION ExtractSection;
};
