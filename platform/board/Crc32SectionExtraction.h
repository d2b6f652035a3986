// EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL for the CRC32 GUID-defined section
// of the PI specification, installed under its section GUID. The data from
// DataOffset on is handed out in a pool buffer when its CRC-32 matches; a
// mismatch is EFI_CRC_ERROR and hands out nothing.
#pragma once

extern "C" {
#include "uefi/Protocol/GuidedSectionExtraction.h"
}

namespace platform {
class Platform;
}

namespace platform::board {

class Crc32SectionExtraction {
 public:
  Crc32SectionExtraction();
  void Install(Platform &platform);

 private:
  struct Interface {
    EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL protocol;
    Crc32SectionExtraction *owner;
  };
  static EFI_STATUS EFIAPI ExtractSection(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This, const VOID *InputSection,
                                          VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus);
  Interface iface_{};
  Platform *platform_ = nullptr;
};

}  // namespace platform::board
