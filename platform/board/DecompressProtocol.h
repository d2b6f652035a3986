// EFI_DECOMPRESS_PROTOCOL over the UEFI standard compression codec. A
// stream the codec refuses is EFI_VOLUME_CORRUPTED; nothing partial is
// handed out as success.
#pragma once

#include <cstdint>

extern "C" {
#include "uefi/Protocol/Decompress.h"
}

namespace platform {
class Platform;
}

namespace platform::board {

class DecompressProtocol {
 public:
  DecompressProtocol();
  void Install(Platform &platform);
  uint64_t Calls() const { return calls_; }

 private:
  struct Interface {
    EFI_DECOMPRESS_PROTOCOL protocol;
    DecompressProtocol *owner;
  };
  static EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                   UINT32 *DestinationSize, UINT32 *ScratchSize);
  static EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, VOID *Destination,
                                      UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
  Interface iface_{};
  uint64_t calls_ = 0;
};

}  // namespace platform::board
