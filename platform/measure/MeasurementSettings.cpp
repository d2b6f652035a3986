#include "platform/measure/MeasurementSettings.h"

#include "platform/dxe/DeviceModels.h"

namespace platform::dxe {
namespace {

// The getters take no This: the installed instance answers.
PcdModel *activePcd = nullptr;

}  // namespace

PcdModel::PcdModel(Platform &platform) : platform_(platform) {
  protocol_.SetSku = SetSku;
  protocol_.Get8 = Get8;
  protocol_.Get16 = Get16;
  protocol_.Get32 = Get32;
  protocol_.Get64 = Get64;
  protocol_.GetPtr = GetPtr;
  protocol_.GetBool = GetBool;
  protocol_.GetSize = GetSize;
}

PcdModel::~PcdModel() {
  if (activePcd == this) activePcd = nullptr;
}

EFI_STATUS PcdModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  if (activePcd != nullptr) return EFI_ALREADY_STARTED;
  DevicePathBytes none;
  const EFI_STATUS status = InstallOnNewHandle(platform_, none, {{&gPcdProtocolGuid, &protocol_}}, &handle_);
  if (!EFI_ERROR(status)) activePcd = this;
  return status;
}

BOOLEAN EFIAPI PcdModel::GetBool(UINTN token) {
  if (activePcd == nullptr) return FALSE;
  activePcd->reads_.push_back(token);
  const auto it = activePcd->bools_.find(token);
  return it != activePcd->bools_.end() && it->second ? TRUE : FALSE;
}

// Only boolean settings exist on this platform.
UINT8 EFIAPI PcdModel::Get8(UINTN) { return 0; }
UINT16 EFIAPI PcdModel::Get16(UINTN) { return 0; }
UINT32 EFIAPI PcdModel::Get32(UINTN) { return 0; }
UINT64 EFIAPI PcdModel::Get64(UINTN) { return 0; }
VOID *EFIAPI PcdModel::GetPtr(UINTN) { return nullptr; }
UINTN EFIAPI PcdModel::GetSize(UINTN) { return 0; }
VOID EFIAPI PcdModel::SetSku(UINTN) {}

EFI_STATUS TcgProtocolModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  DevicePathBytes none;
  return InstallOnNewHandle(platform_, none, {{&gEfiTcgProtocolGuid, &interface_}}, &handle_);
}

}  // namespace platform::dxe
