// The DXE side of a simulated board: the firmware volumes, devices and
// platform protocols that the security driver meets, on one Platform. The
// board owns its models (stable addresses) and must be destroyed before the
// Platform.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "platform/core/Platform.h"
#include "platform/dxe/DeviceModels.h"
#include "platform/dxe/FirmwareVolumeModel.h"
#include "platform/dxe/FlashAreaRecord.h"
#include "platform/dxe/PlatformProtocols.h"
#include "platform/dxe/SecurityCalls.h"

namespace platform::dxe {

class DxeBoard {
 public:
  explicit DxeBoard(Platform &platform);
  DxeBoard(const DxeBoard &) = delete;
  DxeBoard &operator=(const DxeBoard &) = delete;

  Platform &Host() { return platform_; }

  // Models are created uninstalled; install them when the boot should see them.
  FirmwareVolumeModel &AddVolume(FirmwareVolumeModel::Config config);
  PciDeviceModel &AddPci(PciDeviceModel::Config config);
  BlockDeviceModel &AddBlock(BlockDeviceModel::Config config);
  LoadFileModel &AddLoadFile(LoadFileModel::Config config);
  DevicePathPolicyModel &Policy() { return policy_; }
  StatusCodeModel &StatusCode() { return statusCode_; }

  // Volume HOBs that name a volume by its base and length, and the volume it
  // came from by name. Only before the HOB list is sealed (first driver load).
  void AddFv2Hob(const FirmwareVolumeModel &volume, const EFI_GUID &parentName, const EFI_GUID &fileName);
  void AddFv3Hob(const FirmwareVolumeModel &volume, const EFI_GUID &parentName, const EFI_GUID &fileName,
                 bool extracted, uint32_t authenticationStatus = 0);

  // Loads a fresh copy of Warden and runs its entry.
  LoadedDriver LoadWarden();
  SecurityCalls &Security() { return security_; }

 private:
  Platform &platform_;
  std::list<std::unique_ptr<FirmwareVolumeModel>> volumes_;
  std::list<std::unique_ptr<PciDeviceModel>> pci_;
  std::list<std::unique_ptr<BlockDeviceModel>> blocks_;
  std::list<std::unique_ptr<LoadFileModel>> loadFiles_;
  DevicePathPolicyModel policy_;
  StatusCodeModel statusCode_;
  SecurityCalls security_;
};

}  // namespace platform::dxe
