// What a boot needs for measured boot, on one Platform: the TPM (swtpm or
// the built-in bank), the measurement service on it, what the platform's
// firmware measures itself (Firmware(): the caller says when start and
// ready-to-boot come; the authority of each verified image is measured when
// the image is) and the PCD and TCG settings. Destroy it before the Platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/measure/MeasurementService.h"
#include "platform/measure/MeasurementSettings.h"
#include "platform/measure/PlatformMeasurements.h"
#include "platform/measure/Tpm.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

inline constexpr unsigned kReportedPcrs = 8;  // PCRs 0 to 7: what the firmware measures into

class MeasuredBoot {
 public:
  MeasuredBoot(Platform &platform, TpmChoice choice);
  MeasuredBoot(const MeasuredBoot &) = delete;
  MeasuredBoot &operator=(const MeasuredBoot &) = delete;

  Tpm &UsedTpm() { return *opened_.tpm; }
  // Why the built-in bank stands in for swtpm ("" when it does not).
  const std::string &FallbackReason() const { return opened_.fallbackReason; }
  // The TCTI configuration for tpm2-tools while this boot's swtpm runs; "" on the built-in bank.
  std::string TctiConfig() const;
  // Lets another client (tpm2-tools) reach this boot's swtpm: the service
  // can extend no more afterwards. Nothing on the built-in bank.
  void ReleaseTpm();

  MeasurementServiceModel &Service() { return service_; }
  PlatformMeasurements &Firmware() { return firmware_; }
  PcdModel &Pcd() { return pcd_; }
  TcgProtocolModel &Tcg() { return tcg_; }

  // PCRs 0 to 7 of both banks; nullopt with the reason in *error when the TPM cannot be read.
  std::optional<std::vector<PcrValue>> ReadPcrs(std::string *error);

 private:
  OpenedTpm opened_;
  MeasurementServiceModel service_;
  PlatformMeasurements firmware_;
  PcdModel pcd_;
  TcgProtocolModel tcg_;
};

}  // namespace platform::dxe
