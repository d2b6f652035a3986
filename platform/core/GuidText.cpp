#include "platform/core/GuidText.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "flashwright/service/FlashUpdateProtocol.h"
#include "kit/host/HostHwProtocol.h"
#include "uefi/LoadedImage.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/BlockIo2.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/DevicePathPolicy.h"
#include "uefi/Protocol/DxeSmmReadyToLock.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/FirmwareVolumeBlock2.h"
#include "uefi/Protocol/FlashAreaRecord.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Security.h"
#include "uefi/Protocol/Security2.h"
#include "uefi/Protocol/SignatureService.h"
#include "uefi/Protocol/StatusCodeRuntime.h"
#include "uefi/Protocol/VerificationTrigger.h"
extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

namespace {

// Orders GUIDs by their raw bytes, which is not numeric order on a little-endian host. The map
// needs only a consistent order, and the 16-byte layout has no padding that could make equal GUIDs
// differ.
struct GuidLess {
  bool operator()(const EFI_GUID &a, const EFI_GUID &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Built once, read only after: no lock needed.
const std::map<EFI_GUID, std::string, GuidLess> &Names() {
  static const std::map<EFI_GUID, std::string, GuidLess> names = {
      {gFlashUpdateProtocolGuid, "FLASH_UPDATE_PROTOCOL"},
      {gHostHwProtocolGuid, "HOST_HW_PROTOCOL (model)"},
      {gEfiDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
      {gEfiLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
      {gEfiHobListGuid, "HOB_LIST"},
      {gEfiSecurityArchProtocolGuid, "EFI_SECURITY_ARCH_PROTOCOL"},
      {gEfiSecurity2ArchProtocolGuid, "EFI_SECURITY2_ARCH_PROTOCOL"},
      {gEfiDeferredImageLoadProtocolGuid, "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL"},
      {gEfiFirmwareVolume2ProtocolGuid, "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
      {gEfiFirmwareVolumeBlock2ProtocolGuid, "EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL"},
      {gEfiBlockIoProtocolGuid, "EFI_BLOCK_IO_PROTOCOL"},
      {gEfiBlockIo2ProtocolGuid, "EFI_BLOCK_IO2_PROTOCOL"},
      {gEfiLoadFileProtocolGuid, "EFI_LOAD_FILE_PROTOCOL"},
      {gEfiPciIoProtocolGuid, "EFI_PCI_IO_PROTOCOL"},
      {gEfiDxeSmmReadyToLockProtocolGuid, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
      {gEfiStatusCodeRuntimeProtocolGuid, "EFI_STATUS_CODE_RUNTIME_PROTOCOL"},
      {gDevicePathPolicyProtocolGuid, "DEVICE_PATH_POLICY_PROTOCOL"},
      {gVerificationTriggerProtocolGuid, "VERIFICATION_TRIGGER_PROTOCOL"},
      {gSignatureServiceProtocolGuid, "SIGNATURE_SERVICE_PROTOCOL"},
      {gFlashAreaRecordGuid, "FLASH_AREA_RECORD"},
  };
  return names;
}

}  // namespace

std::string GuidToText(const EFI_GUID &g) {
  // 36 characters plus the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<EFI_GUID> GuidFromText(const std::string &text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  auto hex = [&](size_t pos, size_t digits, uint64_t &out) {
    out = 0;
    for (size_t i = pos; i < pos + digits; ++i) {
      char c = text[i];
      int v = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (v < 0) return false;
      out = out << 4 | static_cast<uint64_t>(v);
    }
    return true;
  };
  EFI_GUID g{};
  uint64_t v = 0;
  if (!hex(0, 8, v)) return std::nullopt;
  g.Data1 = static_cast<UINT32>(v);
  if (!hex(9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<UINT16>(v);
  if (!hex(14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<UINT16>(v);
  static const size_t kPos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(kPos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<UINT8>(v);
  }
  return g;
}

std::string GuidName(const EFI_GUID &guid) {
  auto it = Names().find(guid);
  return it == Names().end() ? GuidToText(guid) : it->second;
}

}  // namespace platform
