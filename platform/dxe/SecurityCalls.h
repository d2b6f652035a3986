// The calls the DXE core and the boot manager make into the security
// driver, through the protocols it installed: Security2 FileAuthentication
// for images and connects, Security FileAuthenticationState for requests
// without a file, and the Deferred Image Load protocol's GetImageInfo.
// Each call into the driver runs inside Platform::Call; a call during which
// the boot ended answers EFI_ABORTED (Platform::Ended tells).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/Security.h"
#include "uefi/Protocol/Security2.h"
}
#include "platform/dxe/DevicePathFormat.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

struct DeferredImage {
  DevicePathBytes path;                    // the whole path, copied out of the list entry
  std::string pathFault;                   // why it could not be copied; empty when it was
  const EFI_DEVICE_PATH_PROTOCOL *listed;  // the list's own pointer
  BOOLEAN bootOption;
  const void *image;
  UINTN imageSize;
};

class SecurityCalls {
 public:
  explicit SecurityCalls(Platform &platform) : platform_(platform) {}

  // EFI_NOT_FOUND when the protocol is not installed.
  EFI_STATUS FileAuthentication(const void *path, const void *buffer, size_t size, bool bootPolicy);
  EFI_STATUS FileAuthenticationState(uint32_t authenticationStatus, const void *path);
  EFI_STATUS GetImageInfo(UINTN index, DeferredImage *out);
  // What the boot manager sees: GetImageInfo for 0, 1, 2, ... until it
  // fails. last receives the status that ended the walk.
  std::vector<DeferredImage> ReadDeferredList(EFI_STATUS *last = nullptr);

  bool HasSecurity2() const;
  bool HasSecurity() const;
  bool HasDeferredImageLoad() const;

 private:
  Platform &platform_;
};

}  // namespace platform::dxe
