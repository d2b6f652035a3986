// The platform's measurement service (MEASUREMENT_SERVICE_PROTOCOL), as a
// firmware measurement service does it:
//   MeasurePeImage  the Authenticode digest of the file in the SHA-256 and
//                   SHA-384 banks; subsystem 10 as
//                   EV_EFI_BOOT_SERVICES_APPLICATION into PCR 4, 11 as
//                   EV_EFI_BOOT_SERVICES_DRIVER and 12 as
//                   EV_EFI_RUNTIME_SERVICES_DRIVER into PCR 2, with the
//                   UEFI_IMAGE_LOAD_EVENT data (location, length, link
//                   address, device path); other subsystems are refused;
//   MeasureGptDisk  the partition table of the disk the path names (the
//                   Block I/O handle whose path is the whole of it), read and
//                   checked through Block I/O, as EV_EFI_GPT_EVENT into PCR 5,
//                   once per disk; a malformed table is not measured.
// Every refusal is noted with its reason. The platform's own events
// (PlatformMeasurements) go through MeasureEvent into the same TPM and log.
// Only one instance is installed at a time: the protocol's functions take no
// This pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "board/MeasurementService.h"
}
#include "platform/dxe/DevicePathFormat.h"
#include "platform/measure/MeasurementEventLog.h"
#include "platform/measure/Tpm.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

struct Measurement {
  unsigned pcr;
  uint32_t eventType;
  Sha256Digest sha256;
  Sha384Digest sha384;
  std::string name;  // the image's or the disk's device path as text; "(no path)" without one
};

class MeasurementServiceModel {
 public:
  struct PeImageCall {
    uint8_t flag;
    const void *buffer;
    size_t size;
    uint64_t linkedBase;
    uint16_t imageType;
    EFI_HANDLE handle;
    std::optional<DevicePathBytes> path;  // nullopt for a NULL path
    EFI_STATUS status;
  };
  struct GptDiskCall {
    DevicePathBytes path;  // as given, up to and including its first end node
    EFI_STATUS status;
  };

  MeasurementServiceModel(Platform &platform, Tpm &tpm);
  ~MeasurementServiceModel();
  MeasurementServiceModel(const MeasurementServiceModel &) = delete;
  MeasurementServiceModel &operator=(const MeasurementServiceModel &) = delete;

  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  // MeasureGptDisk answers this status without measuring (tests of callers).
  void FailGptDisk(std::optional<EFI_STATUS> status) { failGpt_ = status; }
  // Runs at every MeasurePeImage call before the image is measured: the
  // platform measures there what the verification of that image left.
  void BeforeEachImage(std::function<void()> hook) { beforeImage_ = std::move(hook); }

  // An event of the platform's own: data hashed into both banks of pcr and
  // logged; false (with a note) when the TPM refuses the extend.
  bool MeasureEvent(unsigned pcr, uint32_t type, std::vector<uint8_t> data, std::string name);
  // Something not measured, with the reason (Notes()).
  void Note(std::string text) { notes_.push_back(std::move(text)); }

  const std::vector<Measurement> &Measurements() const { return measurements_; }
  const EventLog &Log() const { return log_; }
  const std::vector<std::string> &Notes() const { return notes_; }
  const std::vector<PeImageCall> &PeImageCalls() const { return peCalls_; }
  const std::vector<GptDiskCall> &GptDiskCalls() const { return gptCalls_; }
  Tpm &UsedTpm() { return tpm_; }

 private:
  static EFI_STATUS EFIAPI MeasurePeImage(UINT8 Flag, const VOID *ImageBuffer, UINTN FileSize, UINT64 LinkedBase,
                                          UINT16 ImageType, EFI_HANDLE Handle,
                                          const EFI_DEVICE_PATH_PROTOCOL *FilePath);
  static EFI_STATUS EFIAPI MeasureGptDisk(const EFI_DEVICE_PATH_PROTOCOL *DiskPath);
  EFI_STATUS PeImage(const PeImageCall &call);
  EFI_STATUS GptDisk(const DevicePathBytes &disk);
  bool Record(unsigned pcr, uint32_t type, const Sha256Digest &sha256, const Sha384Digest &sha384,
              std::vector<uint8_t> data, std::string name);

  Platform &platform_;
  Tpm &tpm_;
  MEASUREMENT_SERVICE_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::optional<EFI_STATUS> failGpt_;
  std::function<void()> beforeImage_;
  std::vector<EFI_HANDLE> measuredDisks_;
  std::vector<Measurement> measurements_;
  EventLog log_;
  std::vector<std::string> notes_;
  std::vector<PeImageCall> peCalls_;
  std::vector<GptDiskCall> gptCalls_;
};

}  // namespace platform::dxe
