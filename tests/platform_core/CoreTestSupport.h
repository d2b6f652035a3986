// Helpers shared by the platform-core tests: test GUIDs, a device-path
// builder and a recorder for notification functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform_core_test {

inline constexpr EFI_GUID kGuidA = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kGuidB = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kGroup = {0xC0C0C0C0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a device path node by node; End() closes it with End Entire.
class PathBuilder {
 public:
  PathBuilder &Node(uint8_t type, uint8_t subType, std::vector<uint8_t> payload) {
    const size_t length = 4 + payload.size();
    bytes_.push_back(type);
    bytes_.push_back(subType);
    bytes_.push_back(static_cast<uint8_t>(length));
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  PathBuilder &Pci(uint8_t device, uint8_t function) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
  }
  PathBuilder &File(char c) { return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {uint8_t(c), 0, 0, 0}); }
  PathBuilder &EndInstance() { return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }
  std::vector<uint8_t> End() {
    Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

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
