#include "platform/dxe/PlatformProtocols.h"

#include <algorithm>
#include <cstring>

#include "platform/core/DevicePathBytes.h"
#include "platform/core/Platform.h"
#include "platform/dxe/DeviceModels.h"
extern "C" {
#include "uefi/Protocol/DxeSmmReadyToLock.h"
#include "uefi/Protocol/VerificationTrigger.h"
}

namespace platform::dxe {
namespace {

// Node-by-node prefix test: every node of prefix before its End Entire node
// equals the node at the same place in path (a well-formed path of pathSize
// bytes, End Entire included).
bool IsNodePrefix(const DevicePathBytes &prefix, const uint8_t *path, size_t pathSize) {
  // An entry whose size comes back as 0 matches nothing. One that is only an End Entire node has a
  // body of 0 bytes and so matches every well-formed path.
  size_t prefixSize = DevicePathSize(prefix.data(), prefix.size());
  if (prefixSize == 0) return false;
  size_t body = prefixSize - 4;  // without the End Entire node
  if (body > pathSize - 4) return false;
  if (std::memcmp(prefix.data(), path, body) != 0) return false;
  // The prefix must end on a node boundary of path.
  dp::NodeWalk walk(path, pathSize);
  // Steps from node end to node end until body is reached. With a body of 18, nodes of 12 and 6
  // bytes stop at 18 and match; nodes of 12 and 10 stop at 22 and do not.
  size_t at = 0;
  while (at < body && walk.Next()) at = walk.Offset() + walk.Length();
  return at == body;
}

}  // namespace

// ---- device-path policy ----

DevicePathPolicyModel::DevicePathPolicyModel(Platform &platform) : platform_(platform) {
  // The owner pointer sits behind the protocol in the same struct, which is how CheckDevicePath
  // finds its model.
  instance_.owner = this;
  instance_.protocol.Reserved = nullptr;
  instance_.protocol.CheckDevicePath = CheckDevicePath;
}

DevicePathPolicyModel::Judgement DevicePathPolicyModel::Judge(const void *path, size_t maxSize) const {
  const size_t bound = std::min(maxSize, dp::kMaxPathBytes);
  dp::NodeWalk walk(path, bound);
  while (walk.Next()) {}
  if (walk.End() != dp::WalkEnd::Entire) return {true, "path " + dp::WalkEndText(walk.End(), bound)};
  for (size_t i = 0; i < deny_.size(); ++i)
    if (IsNodePrefix(deny_[i], static_cast<const uint8_t *>(path), walk.Size()))
      return {true, "under deny entry " + std::to_string(i + 1) + " (" + FormatDevicePath(deny_[i]) + ")"};
  return {false, ""};
}

EFI_STATUS DevicePathPolicyModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  DevicePathBytes none;
  return InstallOnNewHandle(platform_, none, {{&gDevicePathPolicyProtocolGuid, &instance_.protocol}}, &handle_);
}

EFI_STATUS EFIAPI DevicePathPolicyModel::CheckDevicePath(DEVICE_PATH_POLICY_PROTOCOL *This,
                                                         const EFI_DEVICE_PATH_PROTOCOL *Path, UINT32 *Verdict) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Valid because protocol is the first member of Instance, so both share one address. It must
  // stay first.
  DevicePathPolicyModel *self = reinterpret_cast<Instance *>(This)->owner;
  // Paths come from the caller and carry no size; the walk is bounded by
  // the model's bound, and a path it cannot judge is refused.
  Call call{{}, false, ""};
  size_t size = DevicePathSize(Path, dp::kMaxPathBytes);
  if (size != 0) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(Path);
    call.path.assign(bytes, bytes + size);
  }
  // Checked after the path was copied, so a call with a missing argument is still recorded, with
  // denied false and no reason.
  if (Path == nullptr || Verdict == nullptr) {
    self->calls_.push_back(std::move(call));
    return EFI_INVALID_PARAMETER;
  }
  // EFI_ERROR is false for warnings, so these go on to the judgement. On an error Verdict is left
  // as the caller set it.
  if (EFI_ERROR(self->callStatus_)) {
    self->calls_.push_back(std::move(call));
    return self->callStatus_;
  }
  Judgement judgement = self->Judge(Path, dp::kMaxPathBytes);
  call.denied = judgement.denied;
  call.reason = std::move(judgement.reason);
  *Verdict = call.denied ? self->denyVerdict_ : DEVICE_PATH_POLICY_ALLOW;
  self->calls_.push_back(std::move(call));
  return self->callStatus_;  // EFI_SUCCESS, or the warning a test asked for
}

// ---- status code ----

StatusCodeModel *StatusCodeModel::current_ = nullptr;

StatusCodeModel::StatusCodeModel(Platform &platform) : platform_(platform) {
  protocol_.ReportStatusCode = ReportStatusCode;
}

StatusCodeModel::~StatusCodeModel() {
  // A later instance may have taken over current_ by then, and it must keep answering.
  if (current_ == this) current_ = nullptr;
}

EFI_STATUS StatusCodeModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  // Set before the protocol is published: a driver notified by the installation may report at once
  // and would otherwise get EFI_DEVICE_ERROR.
  current_ = this;
  DevicePathBytes none;
  return InstallOnNewHandle(platform_, none, {{&gEfiStatusCodeRuntimeProtocolGuid, &protocol_}}, &handle_);
}

EFI_STATUS EFIAPI StatusCodeModel::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                    UINT32 Instance, const EFI_GUID *CallerId,
                                                    const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeModel *self = current_;
  if (self == nullptr) return EFI_DEVICE_ERROR;
  // The flags tell a missing caller GUID or data block from one that is all zero or empty.
  Report r{Type, Value, Instance, CallerId != nullptr, {}, Data != nullptr, {}};
  if (CallerId != nullptr) r.callerId = *CallerId;
  if (Data != nullptr) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(Data);
    // HeaderSize covers the header itself and Size what follows it: 20 and 8 give a copy of 28
    // bytes. The copy is needed because the caller's block need not outlive the call.
    size_t size = static_cast<size_t>(Data->HeaderSize) + Data->Size;
    r.data.assign(bytes, bytes + size);
  }
  self->reports_.push_back(std::move(r));
  self->platform_.RecordStatusCode(Type, Value);
  return EFI_SUCCESS;
}

// ---- triggers and signals ----

EFI_STATUS InstallVerificationTrigger(Platform &platform) {
  // A null handle asks the boot services for a new one. The interface is null as well, so the
  // protocol's presence is all a driver can react to.
  EFI_HANDLE handle = nullptr;
  return platform.BootServices()->InstallProtocolInterface(&handle, &gVerificationTriggerProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, nullptr);
}

EFI_STATUS InstallReadyToLock(Platform &platform) {
  EFI_HANDLE handle = nullptr;
  return platform.BootServices()->InstallProtocolInterface(&handle, &gEfiDxeSmmReadyToLockProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, nullptr);
}

void SignalEndOfDxe(Platform &platform) { platform.Events().SignalGroup(gEfiEndOfDxeEventGroupGuid); }

void SignalReadyToBoot(Platform &platform) { platform.Events().SignalGroup(gEfiEventReadyToBootGuid); }

}  // namespace platform::dxe
