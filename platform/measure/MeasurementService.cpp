#include "platform/measure/MeasurementService.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include "uefi/Protocol/BlockIo.h"
}
#include "platform/core/Platform.h"
#include "platform/core/Text.h"
#include "platform/dxe/DeviceModels.h"
#include "platform/measure/GptReader.h"
#include "platform/measure/MeasurementDigest.h"

namespace platform::dxe {
namespace {

MeasurementServiceModel *active = nullptr;

// Longest path the service copies: past it the path is refused.
constexpr size_t kMaxPathBytes = 4096;

// The nodes up to the first end node (any subtype, any length), then a
// proper End Entire node: the handler cuts a disk path by retyping a node in
// place, so that end node may keep a longer length. nullopt when malformed.
std::optional<DevicePathBytes> CopyToEnd(const EFI_DEVICE_PATH_PROTOCOL *path, bool keepEnd) {
  if (path == nullptr) return std::nullopt;
  const auto *bytes = reinterpret_cast<const uint8_t *>(path);
  size_t at = 0;
  while (at + 4 <= kMaxPathBytes) {
    const size_t length = bytes[at + 2] | (bytes[at + 3] << 8);
    if (bytes[at] == END_DEVICE_PATH_TYPE) {
      DevicePathBytes out(bytes, bytes + at);
      if (keepEnd)
        out.insert(out.end(), bytes + at, bytes + at + std::max<size_t>(length, 4));
      else
        out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      return out;
    }
    if (length < 4 || at + length > kMaxPathBytes) return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

template <size_t N>
std::array<uint8_t, N> Digest(const std::vector<uint8_t> &data, const EVP_MD *md) {
  std::array<uint8_t, N> out{};
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  return out;
}

void Put64(std::vector<uint8_t> &out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// UEFI_IMAGE_LOAD_EVENT.
std::vector<uint8_t> ImageLoadEvent(const void *buffer, size_t size, uint64_t linkedBase,
                                    const std::optional<DevicePathBytes> &path) {
  std::vector<uint8_t> e;
  Put64(e, reinterpret_cast<uintptr_t>(buffer));
  Put64(e, size);
  Put64(e, linkedBase);
  Put64(e, path ? path->size() : 0);
  if (path) e.insert(e.end(), path->begin(), path->end());
  return e;
}

}  // namespace

MeasurementServiceModel::MeasurementServiceModel(Platform &platform, Tpm &tpm) : platform_(platform), tpm_(tpm) {
  protocol_.MeasurePeImage = MeasurePeImage;
  protocol_.Reserved = nullptr;
  protocol_.MeasureGptDisk = MeasureGptDisk;
}

MeasurementServiceModel::~MeasurementServiceModel() {
  if (active == this) active = nullptr;
}

EFI_STATUS MeasurementServiceModel::Install() {
  if (handle_ != nullptr || active != nullptr) return EFI_ALREADY_STARTED;
  DevicePathBytes none;
  const EFI_STATUS status =
      InstallOnNewHandle(platform_, none, {{&gMeasurementServiceProtocolGuid, &protocol_}}, &handle_);
  if (!EFI_ERROR(status)) active = this;
  return status;
}

bool MeasurementServiceModel::Record(unsigned pcr, uint32_t type, const Sha256Digest &sha256,
                                     const Sha384Digest &sha384, std::vector<uint8_t> data, std::string name) {
  if (!tpm_.Extend(pcr, sha256, sha384)) {
    Note("PCR " + std::to_string(pcr) + " not extended for " + name + ": " + tpm_.Error());
    return false;
  }
  log_.Add({pcr, type, sha256, sha384, std::move(data)});
  measurements_.push_back({pcr, type, sha256, sha384, std::move(name)});
  return true;
}

bool MeasurementServiceModel::MeasureEvent(unsigned pcr, uint32_t type, std::vector<uint8_t> data, std::string name) {
  const Sha256Digest sha256 = Digest<32>(data, EVP_sha256());
  const Sha384Digest sha384 = Digest<48>(data, EVP_sha384());
  return Record(pcr, type, sha256, sha384, std::move(data), std::move(name));
}

EFI_STATUS EFIAPI MeasurementServiceModel::MeasurePeImage(UINT8 Flag, const VOID *ImageBuffer, UINTN FileSize,
                                                          UINT64 LinkedBase, UINT16 ImageType, EFI_HANDLE Handle,
                                                          const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (active == nullptr) return EFI_NOT_READY;
  if (active->beforeImage_) active->beforeImage_();
  PeImageCall call{Flag, ImageBuffer, FileSize, LinkedBase, ImageType, Handle, std::nullopt, EFI_SUCCESS};
  bool pathOk = true;
  if (FilePath != nullptr) {
    call.path = CopyToEnd(FilePath, false);
    pathOk = call.path.has_value();
  }
  call.status = pathOk ? active->PeImage(call) : EFI_INVALID_PARAMETER;
  if (!pathOk) active->Note("image not measured: its device path is malformed");
  active->peCalls_.push_back(call);
  return call.status;
}

EFI_STATUS MeasurementServiceModel::PeImage(const PeImageCall &call) {
  const std::string name = call.path ? FormatDevicePath(*call.path) : "(no path)";
  unsigned pcr = 0;
  uint32_t type = 0;
  switch (call.imageType) {
    case 10: pcr = 4, type = EV_EFI_BOOT_SERVICES_APPLICATION; break;
    case 11: pcr = 2, type = EV_EFI_BOOT_SERVICES_DRIVER; break;
    case 12: pcr = 2, type = EV_EFI_RUNTIME_SERVICES_DRIVER; break;
    default:
      Note("image " + name + " not measured: subsystem " + std::to_string(call.imageType) + " is not an EFI image");
      return EFI_UNSUPPORTED;
  }
  std::string why;
  const std::optional<ImageDigests> digests =
      AuthenticodeDigests(static_cast<const uint8_t *>(call.buffer), call.size, &why);
  if (!digests) {
    Note("image " + name + " not measured: " + why);
    return EFI_UNSUPPORTED;
  }
  if (!Record(pcr, type, digests->sha256, digests->sha384,
              ImageLoadEvent(call.buffer, call.size, call.linkedBase, call.path), name))
    return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MeasurementServiceModel::MeasureGptDisk(const EFI_DEVICE_PATH_PROTOCOL *DiskPath) {
  if (active == nullptr) return EFI_NOT_READY;
  const std::optional<DevicePathBytes> given = CopyToEnd(DiskPath, true);
  const std::optional<DevicePathBytes> disk = CopyToEnd(DiskPath, false);
  GptDiskCall call{given.value_or(DevicePathBytes{}), EFI_INVALID_PARAMETER};
  if (!disk)
    active->Note("partition table not measured: the disk path is malformed");
  else if (active->failGpt_)
    call.status = *active->failGpt_;
  else
    call.status = active->GptDisk(*disk);
  active->gptCalls_.push_back(call);
  return call.status;
}

EFI_STATUS MeasurementServiceModel::GptDisk(const DevicePathBytes &disk) {
  const std::string name = FormatDevicePath(disk);
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  DevicePathBytes copy = disk;
  auto *remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy.data());
  EFI_HANDLE device = nullptr;
  // The handle must be the disk itself, not a controller above it.
  if (EFI_ERROR(bs->LocateDevicePath(&gEfiBlockIoProtocolGuid, &remaining, &device)) ||
      remaining->Type != END_DEVICE_PATH_TYPE) {
    Note("partition table of " + name + " not measured: no Block I/O device has that path");
    return EFI_NOT_FOUND;
  }
  if (std::find(measuredDisks_.begin(), measuredDisks_.end(), device) != measuredDisks_.end()) {
    Note("partition table of " + name + " already measured");
    return EFI_SUCCESS;
  }
  void *interface = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(device, &gEfiBlockIoProtocolGuid, &interface)) || interface == nullptr) {
    Note("partition table of " + name + " not measured: Block I/O cannot be opened");
    return EFI_NOT_FOUND;
  }
  const GptRead gpt = ReadGpt(static_cast<EFI_BLOCK_IO_PROTOCOL *>(interface));
  if (!gpt.Ok()) {
    Note("partition table of " + name + " not measured: " + gpt.error);
    return EFI_VOLUME_CORRUPTED;
  }
  if (!MeasureEvent(5, EV_EFI_GPT_EVENT, gpt.eventData, name)) return EFI_DEVICE_ERROR;
  measuredDisks_.push_back(device);
  return EFI_SUCCESS;
}

}  // namespace platform::dxe
