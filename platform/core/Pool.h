// Typed pool memory that records every allocation, reports leaks, injects
// allocation failures, and reports a free of an unknown or freed pointer.
//
// Fresh buffers are filled with 0xAF and freed ones with 0xDF, so a driver
// that reads memory it never wrote, or uses a buffer after freeing it, sees
// garbage instead of a lucky zero. Freed buffers stay reserved for a while
// (up to kQuarantineBytes) so a second free of the same pointer is still
// recognised as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}

namespace platform {

struct Allocation {
  void *address;
  size_t size;
  EFI_MEMORY_TYPE type;
  std::string owner;  // driver image (or "platform") that asked for it
  uint64_t number;    // 1-based allocation number within this boot
};

class PoolMemory {
 public:
  static constexpr uint8_t kFreshByte = 0xAF;
  static constexpr uint8_t kFreedByte = 0xDF;
  static constexpr size_t kQuarantineBytes = 64u << 20;

  PoolMemory() = default;
  PoolMemory(const PoolMemory &) = delete;
  PoolMemory &operator=(const PoolMemory &) = delete;
  ~PoolMemory();

  // AllocatePool semantics: EFI_INVALID_PARAMETER for a NULL buffer or a type
  // the UEFI specification refuses, EFI_OUT_OF_RESOURCES when a fault is
  // injected or the host has no memory.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const std::string &owner);
  // FreePool semantics; a NULL, unknown or already freed pointer is recorded
  // in Faults() and answered with EFI_INVALID_PARAMETER.
  EFI_STATUS Free(void *buffer);

  // Fault injection. Numbers count every AllocatePool request of this boot,
  // failed ones included.
  void FailAllocationNumber(uint64_t n);
  void FailAllOfSize(size_t size);
  void ClearFaults();
  uint64_t Requests() const { return requests_; }
  uint64_t InjectedFailures() const { return injected_; }

  std::vector<Allocation> Live() const;  // leak report
  std::vector<Allocation> LiveOwnedBy(const std::string &owner) const;
  // Live allocations as text, one line each ("" when nothing is live).
  std::string LeakReport() const;
  const Allocation *Find(const void *address) const;  // live allocation starting at address
  const Allocation *Containing(const void *address, size_t length) const;
  // Frees of unknown or already freed pointers, one line each.
  const std::vector<std::string> &Faults() const { return faults_; }

 private:
  void Quarantine(const Allocation &a);
  std::map<uintptr_t, Allocation> live_;
  std::map<uintptr_t, Allocation> freed_;  // last allocation freed at each address not reused since
  std::deque<std::pair<void *, size_t>> quarantine_;
  size_t quarantineBytes_ = 0;
  std::set<uint64_t> failNumbers_;
  std::set<size_t> failSizes_;
  std::vector<std::string> faults_;
  uint64_t requests_ = 0;
  uint64_t injected_ = 0;
};

}  // namespace platform
