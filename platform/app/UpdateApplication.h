// The update application's side of FLASH_UPDATE_PROTOCOL, as fwsim and the
// tests use it: locate the protocol, read the identity record by its byte
// offsets, store the caller revision, call Validate and Update inside the
// platform's firmware-call guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flashwright/service/FlashUpdateProtocol.h"
#include "platform/core/Platform.h"

namespace platform {

struct IdentityView {
  uint8_t recordRevision = 0;
  std::string projectName, projectName2, projectName3, vendorName, idString1, idString2, buildDate;
  uint32_t reserved1 = 0, reserved2 = 0, biosRegionSize = 0;
  uint64_t callerRevisionAddress = 0, pendingUnitsAddress = 0, statusTextAddress = 0;
};

class UpdateApplication {
 public:
  explicit UpdateApplication(Platform &platform) : platform_(platform) {}

  // Finds the protocol; false when no driver installed it.
  bool Locate();
  const FLASH_UPDATE_PROTOCOL *Protocol() const { return protocol_; }

  // The record as a caller reads it: 93 bytes at Identity, fields by offset.
  IdentityView Identity() const;
  void SetCallerRevision(uint32_t revision);
  uint32_t CallerRevision() const;
  int32_t PendingUnits() const;
  // StatusText up to its first NUL (bounded by the buffer's 148 bytes).
  std::string StatusText() const;

  // nullopt when the boot ended (reset or halt) during the call.
  std::optional<uint32_t> Validate(const void *image, UPDATE_PROGRESS_CALLBACK callback, uint32_t flags);
  std::optional<uint32_t> Update(const void *image, UPDATE_PROGRESS_CALLBACK callback, uint32_t flags);

 private:
  std::optional<uint32_t> CallEntry(FLASH_UPDATE_ENTRY entry, const void *image, UPDATE_PROGRESS_CALLBACK callback,
                                    uint32_t flags);
  Platform &platform_;
  const FLASH_UPDATE_PROTOCOL *protocol_ = nullptr;
};

// "UPDATE_ERR_SECURE_LOAD" for 0x80001001 and so on; "unknown" otherwise.
std::string ResultCodeName(uint32_t code);

}  // namespace platform
