// One boot of a chain of EFI files, as a machine with these Secure Boot
// variables boots it: the platform's firmware measures the Secure Boot
// policy, Warden is loaded with the signature service and the measurement
// service, End-of-DXE and ready-to-boot pass (the separators), and then each
// file, from a fixed disk, is asked about and measured in turn, as a boot
// option and the loaders it starts are. The chain stops at the first file
// the firmware refuses: nothing after it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/measure/MeasuredBoot.h"
#include "platform/secureboot/SecureBootFiles.h"

namespace platform::dxe {

struct ChainVariables {
  SecureBootVariables databases;           // db, dbx, dbt and SecureBoot
  std::optional<SecureBootBytes> pk, kek;  // signature lists; absent when not given
};

struct ChainFile {
  std::string name;  // the file's path on the disk, "\EFI\BOOT\BOOTX64.EFI"
  std::vector<uint8_t> content;
};

struct ChainBootResult {
  std::vector<EFI_STATUS> statuses;  // one per file asked, in order
  std::optional<size_t> stoppedAt;   // the file refused, when one was
  std::vector<PcrValue> pcrs;        // PCRs 0 to 7
  std::vector<Measurement> measurements;
  std::vector<std::string> notes;
  EventLog log;
  std::string tpmKind, fallbackReason;
};

struct ChainBootOptions {
  TpmChoice tpm = TpmChoice::Model;
  // Called once the PCRs are read, while the TPM still runs.
  std::function<void(MeasuredBoot &)> inspect;
};

// Throws std::runtime_error when the platform cannot be set up, Warden does
// not start or the TPM cannot be read.
ChainBootResult BootChain(const ChainVariables &variables, const std::vector<ChainFile> &chain,
                          const ChainBootOptions &options = {});

}  // namespace platform::dxe
