// Helpers shared by the platform-core tests: test GUIDs, a device-path
// builder and a recorder for notification functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

#include "support/DevicePathBuilder.h"

namespace platform_core_test {

inline constexpr EFI_GUID kGuidA = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kGuidB = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kGroup = {0xC0C0C0C0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Device paths node by node; End() closes them with End Entire.
using PathBuilder = test_support::DevicePathBuilder;

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

// Notification functions append "<name>" to a shared log through this context.
struct NotifyProbe {
  std::vector<std::string> *log;
  std::string name;
  EFI_BOOT_SERVICES *bs;
  EFI_TPL seenTpl = 0;  // TPL the notification ran at
};

inline VOID EFIAPI RecordNotify(EFI_EVENT, VOID *context) {
  auto *probe = static_cast<NotifyProbe *>(context);
  // Raising to the current level reveals it without changing it.
  probe->seenTpl = probe->bs->RaiseTPL(TPL_HIGH_LEVEL);
  probe->bs->RestoreTPL(probe->seenTpl);
  probe->log->push_back(probe->name);
}

}  // namespace platform_core_test
