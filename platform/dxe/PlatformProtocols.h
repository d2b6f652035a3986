// The platform's own DXE protocols and signals that the security driver
// reacts to: the device-path policy (a configurable deny list), the
// status-code runtime protocol (every report recorded and passed to
// Platform::RecordStatusCode), the verification trigger, the DXE SMM
// ready-to-lock protocol, and the End-of-DXE and ready-to-boot groups.
// Installations and signals are made from host code, outside Platform::Call:
// the core runs each driver notification under its own guard, so a halt in
// one ends the boot and the call returns (Platform::Ended tells).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Protocol/DevicePathPolicy.h"
#include "uefi/Protocol/StatusCodeRuntime.h"
}
#include "platform/dxe/DevicePathFormat.h"

namespace platform {
class Platform;
}

namespace platform::dxe {

class DevicePathPolicyModel {
 public:
  struct Call {
    DevicePathBytes path;  // the path asked about (empty for a null, malformed or too long path)
    bool denied;
    std::string reason;  // why it was refused; empty when allowed
  };
  struct Judgement {
    bool denied;
    std::string reason;
  };
  explicit DevicePathPolicyModel(Platform &platform);
  DevicePathPolicyModel(const DevicePathPolicyModel &) = delete;
  DevicePathPolicyModel &operator=(const DevicePathPolicyModel &) = delete;

  // A path is refused when a deny entry is a prefix of it, node by node (an
  // entry equal to the path is one). Entries are whole paths with End Entire.
  // A path the model cannot judge (malformed, or not ended within maxSize
  // and the model's bound, dp::kMaxPathBytes) is refused as well: a bound
  // never lets a path through.
  void Deny(DevicePathBytes path) { deny_.push_back(std::move(path)); }
  Judgement Judge(const void *path, size_t maxSize) const;
  bool IsDenied(const void *path, size_t maxSize) const { return Judge(path, maxSize).denied; }
  // Verdict written for a refused path (1 refuses; other values let a test
  // check that only 1 counts).
  void SetDenyVerdict(uint32_t verdict) { denyVerdict_ = verdict; }
  // An error makes CheckDevicePath fail without a verdict; a warning is
  // returned with the verdict written.
  void SetCallStatus(EFI_STATUS status) { callStatus_ = status; }

  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  const std::vector<Call> &Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

 private:
  struct Instance {
    DEVICE_PATH_POLICY_PROTOCOL protocol;
    DevicePathPolicyModel *owner;
  };
  static EFI_STATUS EFIAPI CheckDevicePath(DEVICE_PATH_POLICY_PROTOCOL *This, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                           UINT32 *Verdict);
  Platform &platform_;
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<DevicePathBytes> deny_;
  uint32_t denyVerdict_ = DEVICE_PATH_POLICY_REFUSE;
  EFI_STATUS callStatus_ = EFI_SUCCESS;
  std::vector<Call> calls_;
};

class StatusCodeModel {
 public:
  struct Report {
    uint32_t type;
    uint32_t value;
    uint32_t instance;
    bool hasCallerId;
    EFI_GUID callerId;
    bool hasData;
    std::vector<uint8_t> data;  // header and data as passed
  };
  explicit StatusCodeModel(Platform &platform);
  ~StatusCodeModel();
  StatusCodeModel(const StatusCodeModel &) = delete;
  StatusCodeModel &operator=(const StatusCodeModel &) = delete;

  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  const std::vector<Report> &Reports() const { return reports_; }

 private:
  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                            const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
  Platform &platform_;
  EFI_STATUS_CODE_RUNTIME_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<Report> reports_;
  static StatusCodeModel *current_;  // the protocol has no This argument
};

// Each installs the protocol on a new handle (so a second installation is a
// new instance, as another driver's would be).
EFI_STATUS InstallVerificationTrigger(Platform &platform);
EFI_STATUS InstallReadyToLock(Platform &platform);
void SignalEndOfDxe(Platform &platform);
void SignalReadyToBoot(Platform &platform);

}  // namespace platform::dxe
