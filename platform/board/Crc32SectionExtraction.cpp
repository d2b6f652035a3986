/*
 * Checks a CRC32 GUID-defined section and hands out a copy of its data. Install records the
 * platform and publishes the interface; ExtractSection later finds its way back through the owner
 * pointer to allocate from that platform's memory. The output parameters are written only after
 * all checks and the allocation have succeeded.
 */
#include "platform/board/Crc32SectionExtraction.h"

#include <cstring>

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
}
#include "platform/core/Crc32.h"
#include "platform/core/Platform.h"

namespace platform::board {

Crc32SectionExtraction::Crc32SectionExtraction() {
  iface_.protocol.ExtractSection = ExtractSection;
  iface_.owner = this;
}

void Crc32SectionExtraction::Install(Platform &platform) {
  platform_ = &platform;
  EFI_HANDLE handle = nullptr;
  platform.Protocols().Install(&handle, gEfiCrc32GuidedSectionExtractionGuid, &iface_.protocol);
}

EFI_STATUS EFIAPI Crc32SectionExtraction::ExtractSection(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This,
                                                         const VOID *InputSection, VOID **OutputBuffer,
                                                         UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  if (This == nullptr || InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast is valid because protocol is the first member of Interface.
  Platform *platform = reinterpret_cast<Interface *>(This)->owner->platform_;
  const auto *bytes = static_cast<const uint8_t *>(InputSection);
  EFI_COMMON_SECTION_HEADER common;
  // Copied out with memcpy, as the section may be unaligned.
  std::memcpy(&common, bytes, sizeof common);
  uint32_t size = FfsSize24(common.Size);
  uint32_t header = sizeof(EFI_GUID_DEFINED_SECTION);
  // A size that does not fit 24 bits is stored in a 32-bit field after the common header, which
  // makes the header 28 bytes instead of 24.
  if (size == EFI_SECTION_SIZE_EXTENDED) {
    std::memcpy(&size, bytes + 4, sizeof size);
    header = sizeof(EFI_GUID_DEFINED_SECTION2);
  }
  if (common.Type != EFI_SECTION_GUID_DEFINED || size < header + 4) return EFI_INVALID_PARAMETER;
  EFI_GUID guid;
  // Both header forms end in the GUID, a 2-byte data offset and 2 bytes of attributes, so counting
  // back from the end serves both.
  std::memcpy(&guid, bytes + header - 4 - sizeof guid, sizeof guid);
  if (!(guid == gEfiCrc32GuidedSectionExtractionGuid)) return EFI_INVALID_PARAMETER;
  uint16_t dataOffset;
  std::memcpy(&dataOffset, bytes + header - 4, sizeof dataOffset);
  // The 4-byte CRC sits between header and data, so with a 24-byte header the data starts at 28 or
  // later.
  if (dataOffset < header + 4 || dataOffset > size) return EFI_INVALID_PARAMETER;
  uint32_t crc;
  std::memcpy(&crc, bytes + header, sizeof crc);
  const uint32_t length = size - dataOffset;
  if (Crc32(bytes + dataOffset, length) != crc) return EFI_CRC_ERROR;
  void *out = nullptr;
  // Empty data still asks for one byte, giving the caller a real buffer.
  if (EFI_ERROR(platform->Memory().Allocate(EfiBootServicesData, length ? length : 1, &out, "platform"))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(out, bytes + dataOffset, length);
  *OutputBuffer = out;
  *OutputSize = length;
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

}  // namespace platform::board
