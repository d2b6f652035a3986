// The TCG2 event log in the TCG PC Client crypto-agile format: the
// "Spec ID Event03" record (an EV_NO_ACTION TCG_PCR_EVENT naming the SHA-256
// and SHA-384 banks) and then one TCG_PCR_EVENT2 per extend, with both
// digests. No other EV_NO_ACTION records are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/measure/Tpm.h"

namespace platform::dxe {

inline constexpr uint32_t EV_NO_ACTION = 0x00000003;
inline constexpr uint32_t EV_SEPARATOR = 0x00000004;
inline constexpr uint32_t EV_EFI_VARIABLE_DRIVER_CONFIG = 0x80000001;
inline constexpr uint32_t EV_EFI_BOOT_SERVICES_APPLICATION = 0x80000003;
inline constexpr uint32_t EV_EFI_BOOT_SERVICES_DRIVER = 0x80000004;
inline constexpr uint32_t EV_EFI_RUNTIME_SERVICES_DRIVER = 0x80000005;
inline constexpr uint32_t EV_EFI_GPT_EVENT = 0x80000006;
inline constexpr uint32_t EV_EFI_VARIABLE_AUTHORITY = 0x800000E0;

// Name of an event type as the TCG PC Client specification writes it.
std::string EventTypeName(uint32_t type);

struct LoggedEvent {
  unsigned pcr;
  uint32_t type;
  Sha256Digest sha256;
  Sha384Digest sha384;
  std::vector<uint8_t> data;
};

class EventLog {
 public:
  void Add(LoggedEvent event) { events_.push_back(std::move(event)); }
  const std::vector<LoggedEvent> &Events() const { return events_; }
  // The whole log, Spec ID event first.
  std::vector<uint8_t> Bytes() const;
  // Written to a temporary file beside path and renamed over it; false with
  // the reason in *error.
  bool WriteFile(const std::string &path, std::string *error) const;

 private:
  std::vector<LoggedEvent> events_;
};

}  // namespace platform::dxe
