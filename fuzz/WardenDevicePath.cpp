// Warden asked about an image with a fuzzed device path, through the
// security protocols it installs, on a fresh boot per input with firmware
// volumes, PCI, block and load-file devices, a policy with a deny entry and
// the status-code protocol (what origin classification and the deferral
// step look up).
//
// Input: a mode byte, then the device path (empty: no path).
//   bit 0  boot policy
//   bit 1  End-of-DXE before the request
//   bit 2  no file buffer (a connect)
//   bit 3  Security FileAuthenticationState instead of Security2
//   bit 4  afterwards: End-of-DXE, the same request again, the deferred
//          list read, and the DXE SMM ready-to-lock protocol installed
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/FlashAreaRecord.h"
#include "platform/dxe/PlatformProtocols.h"
#include "support/Check.h"
#include "support/PathInput.h"
#include "support/ResidentDriver.h"

namespace {

namespace dxe = platform::dxe;

constexpr uint8_t kBootPolicy = 1u << 0;
constexpr uint8_t kEndOfDxeFirst = 1u << 1;
constexpr uint8_t kNoBuffer = 1u << 2;
constexpr uint8_t kSecurityState = 1u << 3;
constexpr uint8_t kThenLock = 1u << 4;

constexpr EFI_GUID kMainFv = {0x7CB8BDC9, 0xF8EB, 0x4F34, {0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1}};
constexpr EFI_GUID kRecoveryFv = {0x4F1C8A3D, 0x2B6E, 0x4D7A, {0x9E, 0x5F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
constexpr EFI_GUID kOemFv = {0x3A9E1D2C, 0x5B4F, 0x4E6A, {0x9C, 0x7D, 0x8E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};
constexpr EFI_GUID kChildFv = {0x9E21FD93, 0x9C72, 0x4C15, {0x8C, 0x4B, 0xE7, 0x7F, 0x1D, 0xB2, 0xD7, 0x92}};
constexpr EFI_GUID kDataArea = {0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};

// Parsed once: the board is the same for every input.
const dxe::DevicePathBytes &Path(const char *text) {
  static std::map<std::string, dxe::DevicePathBytes> parsed;
  auto it = parsed.find(text);
  if (it != parsed.end()) return it->second;
  dxe::DevicePathParse parse = dxe::ParseDevicePathText(text);
  FUZZ_CHECK(parse.Ok(), std::string(text) + ": " + parse.error);
  return parsed.emplace(text, parse.bytes).first->second;
}

void Install(EFI_STATUS status, const char *what) { FUZZ_CHECK(status == EFI_SUCCESS, what); }

// The board of the sample boot scenario, everything installed before Warden starts.
void SetUp(platform::Platform &p, dxe::DxeBoard &board) {
  dxe::FlashAreaRecordBuilder record;
  record.Add({kMainFv, 0xFF000000, 0x01000000, FLASH_AREA_TRUSTED});
  record.Add({kDataArea, 0x00F00000, 0x00040000, 0});
  record.PublishAsHob(p);

  dxe::FirmwareVolumeModel::Config volume;
  volume.name = kMainFv;
  volume.devicePath = dxe::FirmwareVolumeModel::FvPath(kMainFv);
  volume.length = 0x10000;
  dxe::FirmwareVolumeModel &main = board.AddVolume(volume);
  Install(main.Install(), "main volume");
  volume.name = kRecoveryFv;
  volume.devicePath = Path("MemoryMapped(0xB,0xFF800000,0xFF80FFFF)");
  Install(board.AddVolume(volume).Install(), "recovery volume");
  volume.name = kOemFv;
  volume.devicePath = dxe::FirmwareVolumeModel::FvPath(kOemFv);
  Install(board.AddVolume(volume).Install(), "oem volume");
  volume.name = kChildFv;
  volume.devicePath = dxe::FirmwareVolumeModel::FvPath(kChildFv);
  volume.parent = &main;
  Install(board.AddVolume(volume).Install(), "child volume");

  dxe::BlockDeviceModel::Config disk;
  disk.blocks = 1;  // Warden reads no block; a larger medium would only cost each boot its memory
  disk.devicePath = Path("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  Install(board.AddBlock(disk).Install(), "sata disk");
  disk.devicePath = Path("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)");
  disk.removable = true;
  Install(board.AddBlock(disk).Install(), "usb stick");
  disk.devicePath = Path("PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)");
  disk.removable = false;
  disk.blockIo = false;
  disk.blockIo2 = true;
  Install(board.AddBlock(disk).Install(), "block i/o 2 only disk");

  dxe::PciDeviceModel::Config pci;
  pci.devicePath = Path("PciRoot(0x0)/Pci(0x2,0x0)");
  pci.attributes |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  Install(board.AddPci(pci).Install(), "graphics");
  pci.devicePath = Path("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)");
  pci.attributes &= ~static_cast<uint64_t>(EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  Install(board.AddPci(pci).Install(), "nic");
  dxe::LoadFileModel::Config loadFile;
  loadFile.devicePath = Path("VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)");
  Install(board.AddLoadFile(loadFile).Install(), "load file");

  board.Policy().Deny(Path("PciRoot(0x0)/Pci(0x14,0x0)"));
  Install(board.Policy().Install(), "device-path policy");
  Install(board.StatusCode().Install(), "status code");
}

fuzz::ResidentDriver &Warden() {
  static fuzz::ResidentDriver *driver = new fuzz::ResidentDriver("Warden");
  return *driver;
}

const std::vector<uint8_t> kImage(256, 0xC3);

EFI_STATUS Request(dxe::DxeBoard &board, const fuzz::PathInput *path, uint8_t mode) {
  const void *file = path != nullptr ? path->Path() : nullptr;
  if ((mode & kSecurityState) != 0) return board.Security().FileAuthenticationState(0, file);
  const bool noBuffer = (mode & kNoBuffer) != 0;
  return board.Security().FileAuthentication(file, noBuffer ? nullptr : kImage.data(), noBuffer ? 0 : kImage.size(),
                                             (mode & kBootPolicy) != 0);
}

// A handler chain answers success or the first error; warnings are dropped.
void CheckStatus(platform::Platform &p, EFI_STATUS status) {
  if (p.Ended()) return;
  FUZZ_CHECK(status == EFI_SUCCESS || EFI_ERROR(status), "a warning came back: " + std::to_string(status));
}

// Every listed path is a well-formed copy, listed once, with no image.
void CheckList(const std::vector<dxe::DeferredImage> &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(!list[i].path.empty(), "entry " + std::to_string(i) + " is not a well-formed path");
    FUZZ_CHECK(list[i].image == nullptr && list[i].imageSize == 0, "entry " + std::to_string(i) + " has an image");
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(list[j].path != list[i].path, "a path is listed twice");
  }
}

void CheckDeferral(const std::vector<dxe::DeferredImage> &before, const std::vector<dxe::DeferredImage> &after,
                   const fuzz::PathInput *path) {
  CheckList(after);
  FUZZ_CHECK(after.size() <= before.size() + 1, "one request listed several images");
  if (after.size() == before.size()) return;
  FUZZ_CHECK(path != nullptr && path->WellFormed(), "a path that is not well formed was listed");
  FUZZ_CHECK(after.back().path == path->Bytes(), "the listed path differs from the requested one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::ResidentDriver &warden = Warden();
  const uint8_t mode = size > 0 ? data[0] : 0;
  std::unique_ptr<fuzz::PathInput> path;
  if (size > 1) path = std::make_unique<fuzz::PathInput>(data + 1, size - 1);

  platform::Platform p;
  dxe::DxeBoard board(p);
  SetUp(p, board);
  const platform::LoadedDriver loaded = warden.Start(p);
  FUZZ_CHECK(loaded.started && loaded.entryStatus == EFI_SUCCESS, "Warden did not start: " + loaded.error);
  // Its handler table at least: the start is charged to the image, not to the platform.
  FUZZ_CHECK(!p.Memory().LiveOwnedBy("Warden").empty(), "Warden's allocations are not charged to it");

  if ((mode & kEndOfDxeFirst) != 0) dxe::SignalEndOfDxe(p);
  const std::vector<dxe::DeferredImage> before = board.Security().ReadDeferredList();
  FUZZ_CHECK(before.empty(), "a fresh boot lists images of an earlier one");
  const EFI_STATUS status = Request(board, path.get(), mode);
  CheckStatus(p, status);
  fuzz::Trace("mode 0x%02X, path of %zu bytes (%s): status 0x%llX\n", mode, size > 0 ? size - 1 : 0,
              path && path->WellFormed() ? "well formed" : "malformed", static_cast<unsigned long long>(status));
  if (p.Ended()) return 0;
  CheckDeferral(before, board.Security().ReadDeferredList(), path.get());

  if ((mode & kThenLock) != 0) {
    if ((mode & kEndOfDxeFirst) == 0) dxe::SignalEndOfDxe(p);
    CheckStatus(p, Request(board, path.get(), mode));
    if (!p.Ended()) CheckList(board.Security().ReadDeferredList());
    if (!p.Ended()) dxe::InstallReadyToLock(p);
    fuzz::Trace("  after End-of-DXE and ready-to-lock: %s\n", p.Ended() ? "the boot ended" : "running");
  }
  FUZZ_CHECK(p.Memory().Faults().empty(), p.Memory().Faults().front());
  return 0;
}
