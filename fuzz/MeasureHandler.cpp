// Warden's measurement handler over a fuzzed image and device path, asked
// through Security2 FileAuthentication on a fresh boot per input with the
// measurement service on the built-in PCR bank, a trusted firmware volume
// and a SATA disk holding a sound GPT. The handler answers success or an
// error, frees what it allocated, and only an image the kit's PE/COFF
// routine takes is measured.
//
// Input: a mode byte, the path's length (2 bytes, little endian; 0: no
// path), the device path, then the image (empty: no file buffer).
//   bit 0  the service is installed after Warden starts
//   bit 1  no service
//   bit 2  the TCG protocol is installed
//   bit 3  the PCD setting asks for the partition table
//   bit 4  boot policy
//   bit 5  before End-of-DXE (outside images are deferred), and the same
//          request a second time
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/PeCoff.h"
#include "platform/core/Crc32.h"
#include "platform/core/Platform.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/FlashAreaRecord.h"
#include "platform/measure/MeasurementService.h"
#include "platform/measure/MeasurementSettings.h"
#include "platform/dxe/PlatformProtocols.h"
#include "platform/measure/Tpm.h"
#include "support/Check.h"
#include "support/PathInput.h"
#include "support/ResidentDriver.h"

namespace {

namespace dxe = platform::dxe;

constexpr uint8_t kServiceLate = 1u << 0;
constexpr uint8_t kNoService = 1u << 1;
constexpr uint8_t kTcg = 1u << 2;
constexpr uint8_t kPcdSetting = 1u << 3;
constexpr uint8_t kBootPolicy = 1u << 4;
constexpr uint8_t kBeforeEndOfDxe = 1u << 5;

constexpr EFI_GUID kMainFv = {0x7CB8BDC9, 0xF8EB, 0x4F34, {0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1}};

void Install(EFI_STATUS status, const char *what) { FUZZ_CHECK(status == EFI_SUCCESS, what); }

// Parsed once: the board is the same for every input.
const dxe::DevicePathBytes &Path(const char *text) {
  static std::map<std::string, dxe::DevicePathBytes> parsed;
  auto it = parsed.find(text);
  if (it != parsed.end()) return it->second;
  dxe::DevicePathParse parse = dxe::ParseDevicePathText(text);
  FUZZ_CHECK(parse.Ok(), std::string(text) + ": " + parse.error);
  return parsed.emplace(text, parse.bytes).first->second;
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); }
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, sizeof v); }

// A small disk: every boot allocates its medium, and the GPT needs few blocks.
constexpr uint64_t kDiskBlocks = 64;

// A sound GPT on the disk: four entries at LBA 2, one used.
void WriteGpt(std::vector<uint8_t> &disk) {
  constexpr size_t kBlock = 512;
  std::vector<uint8_t> entries(4 * 128, 0);
  static const uint8_t kEsp[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  std::memcpy(entries.data(), kEsp, sizeof kEsp);
  entries[16] = 0x5A;
  Put64(entries, 32, 8);
  Put64(entries, 40, kDiskBlocks / 2 - 1);
  std::vector<uint8_t> header(kBlock, 0);
  std::memcpy(header.data(), "EFI PART", 8);
  Put32(header, 8, 0x00010000);
  Put32(header, 12, 92);
  Put64(header, 24, 1);
  Put64(header, 32, kDiskBlocks - 1);
  Put64(header, 40, 8);
  Put64(header, 48, kDiskBlocks - 2);
  header[56] = 0x77;
  Put64(header, 72, 2);
  Put32(header, 80, 4);
  Put32(header, 84, 128);
  Put32(header, 88, platform::Crc32(entries.data(), entries.size()));
  Put32(header, 16, platform::Crc32(header.data(), 92));
  std::memcpy(disk.data() + kBlock, header.data(), header.size());
  std::memcpy(disk.data() + 2 * kBlock, entries.data(), entries.size());
}

// A trusted volume (its images are firmware), a SATA disk with a GPT and a USB stick.
void SetUp(platform::Platform &p, dxe::DxeBoard &board, std::vector<std::unique_ptr<dxe::BlockDeviceModel>> &disks) {
  dxe::FlashAreaRecordBuilder record;
  record.Add({kMainFv, 0xFF000000, 0x01000000, FLASH_AREA_TRUSTED});
  record.PublishAsHob(p);
  dxe::FirmwareVolumeModel::Config volume;
  volume.name = kMainFv;
  volume.devicePath = dxe::FirmwareVolumeModel::FvPath(kMainFv);
  volume.length = 0x10000;
  Install(board.AddVolume(volume).Install(), "main volume");

  dxe::BlockDeviceModel::Config disk;
  disk.blocks = kDiskBlocks;
  disk.devicePath = Path("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  disks.push_back(std::make_unique<dxe::BlockDeviceModel>(p, disk));
  WriteGpt(disks.back()->Disk());
  Install(disks.back()->Install(), "sata disk");
  disk.devicePath = Path("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)");
  disk.removable = true;
  disk.blocks = 1;  // nothing reads it
  disks.push_back(std::make_unique<dxe::BlockDeviceModel>(p, disk));
  Install(disks.back()->Install(), "usb stick");
}

fuzz::ResidentDriver &Warden() {
  static fuzz::ResidentDriver *driver = new fuzz::ResidentDriver("Warden");
  return *driver;
}

EFI_STATUS EFIAPI ReadImage(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer) {
  const auto *image = static_cast<const std::vector<uint8_t> *>(Handle);
  if (Offset > image->size() || *Size > image->size() - Offset) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, image->data() + Offset, *Size);
  return EFI_SUCCESS;
}

bool KitTakesImage(const std::vector<uint8_t> &image) {
  PE_COFF_LOADER_IMAGE_CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.Handle = const_cast<std::vector<uint8_t> *>(&image);
  context.ImageRead = ReadImage;
  return !EFI_ERROR(PeCoffLoaderGetImageInfo(&context));
}

size_t ImageMeasurements(const dxe::MeasurementServiceModel &service) {
  size_t n = 0;
  for (const dxe::Measurement &m : service.Measurements())
    if (m.eventType != dxe::EV_EFI_GPT_EVENT) ++n;
  return n;
}

EFI_STATUS Request(dxe::DxeBoard &board, const fuzz::PathInput *path, const std::vector<uint8_t> &image, uint8_t mode) {
  return board.Security().FileAuthentication(path ? path->Path() : nullptr, image.empty() ? nullptr : image.data(),
                                             image.size(), (mode & kBootPolicy) != 0);
}

// A handler chain answers success or the first error; warnings are dropped.
void CheckStatus(platform::Platform &p, EFI_STATUS status) {
  if (p.Ended()) return;
  FUZZ_CHECK(status == EFI_SUCCESS || EFI_ERROR(status), "a warning came back: " + std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  fuzz::ResidentDriver &warden = Warden();
  const uint8_t mode = data[0];
  const size_t pathSize = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
  std::unique_ptr<fuzz::PathInput> path;
  if (pathSize > 0) path = std::make_unique<fuzz::PathInput>(data + 3, pathSize);
  // An exact-size copy, so that a read past the image is caught.
  const std::vector<uint8_t> image(data + 3 + pathSize, data + size);

  platform::Platform p;
  dxe::DxeBoard board(p);
  std::vector<std::unique_ptr<dxe::BlockDeviceModel>> disks;
  SetUp(p, board, disks);
  dxe::OpenedTpm tpm = dxe::OpenTpm(dxe::TpmChoice::Model);
  dxe::MeasurementServiceModel service(p, *tpm.tpm);
  dxe::PcdModel pcd(p);
  dxe::TcgProtocolModel tcg(p);
  const bool withService = (mode & kNoService) == 0;
  if (withService && (mode & kServiceLate) == 0) Install(service.Install(), "measurement service");
  pcd.SetBool(PCD_TOKEN_MEASURE_GPT, (mode & kPcdSetting) != 0);
  Install(pcd.Install(), "pcd");
  if ((mode & kTcg) != 0) Install(tcg.Install(), "tcg");

  const platform::LoadedDriver loaded = warden.Start(p);
  FUZZ_CHECK(loaded.started && loaded.entryStatus == EFI_SUCCESS, "Warden did not start: " + loaded.error);
  if (withService && (mode & kServiceLate) != 0) Install(service.Install(), "measurement service");
  if ((mode & kBeforeEndOfDxe) == 0) dxe::SignalEndOfDxe(p);

  const size_t wardenBlocks = p.Memory().LiveOwnedBy("Warden").size();
  const EFI_STATUS status = Request(board, path.get(), image, mode);
  fuzz::Trace("mode 0x%02X, path of %zu bytes (%s), image of %zu bytes: status 0x%llX, %zu measurements\n", mode,
              pathSize, path && path->WellFormed() ? "well formed" : "malformed", image.size(),
              static_cast<unsigned long long>(status), service.Measurements().size());
  if (p.Ended()) return 0;
  CheckStatus(p, status);
  // After End-of-DXE Warden holds afterwards what it held before. Before
  // it, the deferred list may keep a copy of the path and an array slot
  // (one entry, then reused): the same request again adds nothing.
  const size_t wardenBlocksAfter = p.Memory().LiveOwnedBy("Warden").size();
  if ((mode & kBeforeEndOfDxe) == 0) {
    FUZZ_CHECK(wardenBlocksAfter == wardenBlocks, "Warden holds " + std::to_string(wardenBlocksAfter) + " blocks, " +
                                                      std::to_string(wardenBlocks) + " before the request:\n" +
                                                      p.Memory().LeakReport());
  } else {
    FUZZ_CHECK(wardenBlocksAfter <= wardenBlocks + 2,
               "a deferred request kept " + std::to_string(wardenBlocksAfter - wardenBlocks) + " blocks");
  }
  FUZZ_CHECK(p.Memory().Faults().empty(), p.Memory().Faults().front());
  const size_t measured = ImageMeasurements(service);
  FUZZ_CHECK(measured <= 1, "one request measured " + std::to_string(measured) + " images");
  if (measured == 1) {
    FUZZ_CHECK(withService, "a measurement without the service");
    FUZZ_CHECK(KitTakesImage(image), "an image measured that the kit's PE/COFF routine refuses");
    FUZZ_CHECK(status == EFI_SUCCESS, "an image measured and refused");
  }
  if ((mode & kBeforeEndOfDxe) != 0) {
    CheckStatus(p, Request(board, path.get(), image, mode));
    if (p.Ended()) return 0;
    FUZZ_CHECK(p.Memory().LiveOwnedBy("Warden").size() == wardenBlocksAfter, "the same deferred request kept more");
  }
  return 0;
}
