#include "platform/measure/ChainBoot.h"

#include <stdexcept>

#include "platform/core/Platform.h"
#include "platform/core/Variables.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/secureboot/SignatureService.h"

namespace platform::dxe {
namespace {

constexpr uint32_t kPolicyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

void PutNode(DevicePathBytes &path, uint8_t type, uint8_t subType, std::initializer_list<uint8_t> body) {
  const size_t length = 4 + body.size();
  path.insert(path.end(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  path.insert(path.end(), body);
}

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0): the boot disk.
DevicePathBytes BootDisk() {
  DevicePathBytes path;
  PutNode(path, 0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});  // ACPI PNP0A03, UID 0
  PutNode(path, 0x01, 0x01, {0x02, 0x1F});                          // function 2, device 0x1F
  PutNode(path, 0x03, 0x12, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});  // port 0, no multiplier, LUN 0
  return path;
}

DevicePathBytes WithEnd(DevicePathBytes path) {
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

// The disk's path, a file-path node naming the file ('/' as '\'), the end.
DevicePathBytes FilePath(const std::string &name) {
  std::u16string text;
  for (char c : name) text.push_back(c == '/' ? u'\\' : static_cast<unsigned char>(c));
  if (4 + (text.size() + 1) * 2 > 0xFFFF) throw std::runtime_error("the file name " + name + " is too long for a path");
  DevicePathBytes path = BootDisk();
  const size_t length = 4 + (text.size() + 1) * 2;
  path.insert(path.end(), {0x04, 0x04, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  for (char16_t u : text) path.insert(path.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
  path.insert(path.end(), {0, 0});
  return WithEnd(path);
}

void InstallVariables(Platform &p, const ChainVariables &v) {
  v.databases.Install(p.Vars());
  if (v.pk) p.Vars().Put(u"PK", gEfiGlobalVariableGuid, kPolicyAttributes, *v.pk);
  if (v.kek) p.Vars().Put(u"KEK", gEfiGlobalVariableGuid, kPolicyAttributes, *v.kek);
}

}  // namespace

ChainBootResult BootChain(const ChainVariables &variables, const std::vector<ChainFile> &chain,
                          const ChainBootOptions &options) {
  // Destroyed in reverse: the services and the board before the platform.
  Platform p;
  DxeBoard board(p);
  SignatureServiceModel signatures(p);
  MeasuredBoot measured(p, options.tpm);
  InstallVariables(p, variables);
  measured.Firmware().AtStart();

  BlockDeviceModel::Config disk;
  disk.devicePath = WithEnd(BootDisk());
  disk.blocks = 1;
  if (board.AddBlock(disk).Install() != EFI_SUCCESS || measured.Service().Install() != EFI_SUCCESS ||
      signatures.Install() != EFI_SUCCESS || board.Policy().Install() != EFI_SUCCESS ||
      board.StatusCode().Install() != EFI_SUCCESS)
    throw std::runtime_error("the platform's services could not be installed");
  const LoadedDriver warden = board.LoadWarden();
  if (!warden.started) throw std::runtime_error("Warden did not start: " + warden.error);
  if (InstallVerificationTrigger(p) != EFI_SUCCESS)
    throw std::runtime_error("the verification trigger could not be installed");
  SignalEndOfDxe(p);
  SignalReadyToBoot(p);
  measured.Firmware().AtReadyToBoot();

  ChainBootResult result;
  static const uint8_t kNothing = 0;
  for (size_t i = 0; i < chain.size() && !p.Ended(); ++i) {
    const DevicePathBytes path = FilePath(chain[i].name);
    const std::vector<uint8_t> &content = chain[i].content;
    const EFI_STATUS status = board.Security().FileAuthentication(
        path.data(), content.empty() ? &kNothing : content.data(), content.size(), i == 0);
    result.statuses.push_back(status);
    if (status != EFI_SUCCESS) {
      result.stoppedAt = i;
      break;
    }
  }
  if (p.Ended()) throw std::runtime_error("the boot ended while the chain was verified: " + p.Result().fault);
  for (const std::string &fault : p.Memory().Faults()) throw std::runtime_error("the model detected a fault: " + fault);

  std::string error;
  std::optional<std::vector<PcrValue>> pcrs = measured.ReadPcrs(&error);
  if (!pcrs) throw std::runtime_error(error);
  result.pcrs = std::move(*pcrs);
  result.measurements = measured.Service().Measurements();
  result.notes = measured.Service().Notes();
  result.log = measured.Service().Log();
  result.tpmKind = measured.UsedTpm().Kind();
  result.fallbackReason = measured.FallbackReason();
  if (options.inspect) options.inspect(measured);
  return result;
}

}  // namespace platform::dxe
