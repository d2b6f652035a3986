// Typed pool memory that records every allocation, reports leaks, injects
// allocation failures, and reports a free of an unknown or freed pointer.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::string owner;   // driver image (or "platform") that asked for it
  uint64_t number;     // 1-based allocation number within this boot
};

class PoolMemory {
 public:
  ~PoolMemory();
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const std::string &owner);
  EFI_STATUS Free(void *buffer);

  // Fault injection. Numbers count every AllocatePool request of this boot,
  // failed ones included.
  void FailAllocationNumber(uint64_t n);
  void FailAllOfSize(size_t size);
  void ClearFaults();
  uint64_t Requests() const { return requests_; }

  std::vector<Allocation> Live() const;                    // leak report
  std::vector<Allocation> LiveOwnedBy(const std::string &owner) const;
  const Allocation *Find(const void *address) const;        // live allocation starting at address
  const Allocation *Containing(const void *address, size_t length) const;
  // Frees of unknown or already freed pointers, one line each.
  const std::vector<std::string> &Faults() const { return faults_; }

 private:
  std::map<uintptr_t, Allocation> live_;
  std::set<uint64_t> failNumbers_;
  std::set<size_t> failSizes_;
  std::vector<std::string> faults_;
  uint64_t requests_ = 0;
};

}  // namespace platform
