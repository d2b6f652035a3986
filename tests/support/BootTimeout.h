// For tests of the boot's time budget: a short budget for the boots a test
// makes, the thread's CPU time, and where a timed-out boot says its image was.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "platform/core/Platform.h"

namespace fwtest {

// The boots made while it lives get limit; the one before comes back after.
class BootTimeoutScope {
 public:
  explicit BootTimeoutScope(std::chrono::milliseconds limit) : previous_(platform::Platform::BootTimeout()) {
    platform::Platform::SetBootTimeout(limit);
  }
  ~BootTimeoutScope() { platform::Platform::SetBootTimeout(previous_); }
  BootTimeoutScope(const BootTimeoutScope &) = delete;
  BootTimeoutScope &operator=(const BootTimeoutScope &) = delete;

 private:
  std::chrono::milliseconds previous_;
};

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Busy in host code for at least time of this thread's CPU.
inline void SpinHostFor(std::chrono::nanoseconds time) {
  const auto until = ThreadCpuTime() + time;
  while (ThreadCpuTime() < until) {}
}

// "boot timeout: ... interrupted at 0x... (Image+0x...)", read back.
struct TimeoutPlace {
  uint64_t rip = 0;
  std::string image;
  uint64_t offset = 0;
};

inline std::optional<TimeoutPlace> ParseTimeout(const std::string &fault) {
  static const std::regex form(R"(^boot timeout: .* interrupted at 0x([0-9A-Fa-f]+) \(([^+]+)\+0x([0-9A-Fa-f]+)\)$)");
  std::smatch m;
  if (!std::regex_match(fault, m, form)) return std::nullopt;
  return TimeoutPlace{std::stoull(m[1].str(), nullptr, 16), m[2].str(), std::stoull(m[3].str(), nullptr, 16)};
}

}  // namespace fwtest
