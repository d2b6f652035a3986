/*
 * Offers the UEFI decompression codec as a firmware protocol. A caller first asks GetInfo for the
 * output and scratch sizes, allocates both buffers and then calls Decompress, which reads the
 * stream header again and checks the sizes itself. Install publishes the interface and restarts
 * the call counter for the new boot.
 */
#include "platform/board/DecompressProtocol.h"

#include <new>

#include "platform/core/Platform.h"
#include "platform/updateimage/UefiCompress.h"

namespace platform::board {

namespace ui = updateimage;

DecompressProtocol::DecompressProtocol() {
  iface_.protocol.GetInfo = GetInfo;
  iface_.protocol.Decompress = Decompress;
  iface_.owner = this;
}

void DecompressProtocol::Install(Platform &platform) {
  calls_ = 0;
  EFI_HANDLE handle = nullptr;
  platform.Protocols().Install(&handle, gEfiDecompressProtocolGuid, &iface_.protocol);
}

EFI_STATUS EFIAPI DecompressProtocol::GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                              UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (This == nullptr || Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the header is examined here, so success does not mean that the stream will decompress.
  auto info = ui::UefiCompressedHeader({static_cast<const uint8_t *>(Source), SourceSize});
  if (!info) return EFI_INVALID_PARAMETER;
  *DestinationSize = info->originalSize;
  *ScratchSize = ui::kUefiDecompressScratchSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DecompressProtocol::Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                 VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                                                 UINT32 ScratchSize) {
  if (This == nullptr || Source == nullptr || Destination == nullptr || Scratch == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counted before the size and header checks, so refused calls count too, but calls with a null
  // argument do not.
  ++reinterpret_cast<Interface *>(This)->owner->calls_;
  // The scratch buffer is required and its size checked, yet it is not passed to the codec.
  if (ScratchSize < ui::kUefiDecompressScratchSize) return EFI_INVALID_PARAMETER;
  const std::span<const uint8_t> source(static_cast<const uint8_t *>(Source), SourceSize);
  auto info = ui::UefiCompressedHeader(source);
  if (!info) return EFI_INVALID_PARAMETER;
  if (DestinationSize < info->originalSize) return EFI_BUFFER_TOO_SMALL;
  try {
    // The output span is exactly the original size, even if the caller's buffer is larger.
    std::string problem = ui::UefiDecompress(source, {static_cast<uint8_t *>(Destination), info->originalSize});
    return problem.empty() ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  } catch (const std::bad_alloc &) {
    // A C++ exception must not escape through the EFI calling interface, so running out of memory
    // becomes a status code.
    return EFI_OUT_OF_RESOURCES;
  }
}

}  // namespace platform::board
