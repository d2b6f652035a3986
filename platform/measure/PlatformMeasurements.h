// What a PC Client platform's firmware measures around Warden's images, so
// that the event log and the PCRs have a real machine's shape:
//   at start       the Secure Boot policy into PCR 7: one
//                  EV_EFI_VARIABLE_DRIVER_CONFIG for each of SecureBoot, PK,
//                  KEK, db and dbx, in that order (an absent variable with no
//                  data), then one for dbt when it exists;
//   each image     before the image's own event, the db entry that vouched
//                  for it: the EFI_SIGNATURE_DATA that Warden's
//                  VERIFIED_CERT_LOCATION table names inside db, as
//                  EV_EFI_VARIABLE_AUTHORITY into PCR 7, once per distinct
//                  entry (its bytes, wherever it lies);
//   ready-to-boot  EV_SEPARATOR (four zero bytes) into PCRs 0 to 7, once.
// The variable events carry UEFI_VARIABLE_DATA: the vendor GUID, the name's
// length in characters and the data's in bytes (UINT64 each), the UTF-16
// name without its terminator, then the data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}

namespace platform {
class Platform;
}

namespace platform::dxe {

class MeasurementServiceModel;

// UEFI_VARIABLE_DATA of one variable.
std::vector<uint8_t> UefiVariableData(const EFI_GUID &vendor, std::u16string_view name, std::span<const uint8_t> data);

class PlatformMeasurements {
 public:
  PlatformMeasurements(Platform &platform, MeasurementServiceModel &service);
  PlatformMeasurements(const PlatformMeasurements &) = delete;
  PlatformMeasurements &operator=(const PlatformMeasurements &) = delete;

  // The Secure Boot variables as the store holds them now; once.
  void AtStart();
  // The separators; once, however often ready-to-boot is signalled.
  void AtReadyToBoot();
  // The entry VERIFIED_CERT_LOCATION names, unless that entry was measured
  // already; nothing without the table. An offset or size that names no
  // entry of db is noted and not measured.
  void AfterVerification();

 private:
  Platform &platform_;
  MeasurementServiceModel &service_;
  bool started_ = false;
  bool separated_ = false;
  std::vector<std::vector<uint8_t>> authorities_;  // EFI_SIGNATURE_DATA measured so far
};

}  // namespace platform::dxe
