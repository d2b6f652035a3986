/*
 * Puts models and HOBs on one shared Platform: the Add calls build a model there, keep it in the
 * board and return a reference, and the HOB helpers reduce a volume to its base and length.
 */
#include "platform/dxe/DxeBoard.h"

namespace platform::dxe {

DxeBoard::DxeBoard(Platform &platform)
    : platform_(platform), policy_(platform), statusCode_(platform), security_(platform) {}

// Each model sits behind its own unique_ptr, so the returned reference stays valid as more volumes
// are added.
FirmwareVolumeModel &DxeBoard::AddVolume(FirmwareVolumeModel::Config config) {
  volumes_.push_back(std::make_unique<FirmwareVolumeModel>(platform_, std::move(config)));
  return *volumes_.back();
}

PciDeviceModel &DxeBoard::AddPci(PciDeviceModel::Config config) {
  pci_.push_back(std::make_unique<PciDeviceModel>(platform_, std::move(config)));
  return *pci_.back();
}

BlockDeviceModel &DxeBoard::AddBlock(BlockDeviceModel::Config config) {
  blocks_.push_back(std::make_unique<BlockDeviceModel>(platform_, std::move(config)));
  return *blocks_.back();
}

LoadFileModel &DxeBoard::AddLoadFile(LoadFileModel::Config config) {
  loadFiles_.push_back(std::make_unique<LoadFileModel>(platform_, std::move(config)));
  return *loadFiles_.back();
}

void DxeBoard::AddFv2Hob(const FirmwareVolumeModel &volume, const EFI_GUID &parentName, const EFI_GUID &fileName) {
  platform_.Hobs().AddFv2(volume.Base(), volume.Length(), parentName, fileName);
}

// AddFv3 takes the status before the extracted flag, the reverse of the order here; bool and
// uint32_t convert silently, so a swap would still compile.
void DxeBoard::AddFv3Hob(const FirmwareVolumeModel &volume, const EFI_GUID &parentName, const EFI_GUID &fileName,
                         bool extracted, uint32_t authenticationStatus) {
  platform_.Hobs().AddFv3(volume.Base(), volume.Length(), authenticationStatus, extracted, parentName, fileName);
}

LoadedDriver DxeBoard::LoadWarden() { return platform_.LoadDriver(Platform::DriverPath("Warden")); }

}  // namespace platform::dxe
