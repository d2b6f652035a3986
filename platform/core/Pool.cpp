/*
 * Serves pool requests from malloc and keeps a record of each block by address. Allocate enters a
 * block in live_; Free moves its record to freed_ and its memory to a first-in, first-out
 * quarantine, which delays the real release. Lookups and leak reports read live_ alone, whose
 * address order also makes range queries possible.
 */
#include "platform/core/Pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The pool types AllocatePool accepts: the defined ones except persistent
// memory, and the OEM and OS ranges.
bool ValidPoolType(EFI_MEMORY_TYPE type) {
  const uint32_t t = type;
  // Accepts 0x70000000 through 0xFFFFFFFF; the unsigned copy keeps the upper half from comparing
  // as negative.
  if (t >= 0x70000000u) return true;
  return t < EfiMaxMemoryType && t != EfiPersistentMemory;
}

std::string Describe(const Allocation &a) {
  char line[256];
  // Text beyond 255 characters is cut off, which can shorten a long owner name.
  std::snprintf(line, sizeof line, "%p: %zu bytes, type %u, allocation #%llu, owner %s", a.address, a.size,
                static_cast<unsigned>(a.type), static_cast<unsigned long long>(a.number), a.owner.c_str());
  return line;
}

}  // namespace

// Unreleased memory is in either live_ or quarantine_, never both. Records in freed_ are not
// walked, since their memory may already be gone.
PoolMemory::~PoolMemory() {
  for (auto &entry : live_) std::free(entry.second.address);
  for (auto &entry : quarantine_) std::free(entry.first);
}

EFI_STATUS PoolMemory::Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer, const std::string &owner) {
  // Counted before any check, so refused requests use up a number: after one invalid call, the
  // next request is number 2.
  const uint64_t number = ++requests_;
  if (buffer == nullptr || !ValidPoolType(type)) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  // A size rule keeps failing matching requests until ClearFaults, while a number can match just
  // once because requests_ only grows.
  if (failNumbers_.count(number) != 0 || failSizes_.count(size) != 0) {
    ++injected_;
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc's 16-byte alignment covers the 8 bytes pool memory promises.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(p, kFreshByte, size);
  const auto key = reinterpret_cast<uintptr_t>(p);
  // malloc can return an address released earlier; its old record no longer describes this block.
  freed_.erase(key);
  live_[key] = Allocation{p, size, type, owner, number};
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS PoolMemory::Free(void *buffer) {
  if (buffer == nullptr) {
    faults_.push_back("FreePool(NULL)");
    return EFI_INVALID_PARAMETER;
  }
  const auto key = reinterpret_cast<uintptr_t>(buffer);
  auto it = live_.find(key);
  if (it == live_.end()) {
    auto old = freed_.find(key);
    char line[64];
    std::snprintf(line, sizeof line, "FreePool(%p): ", buffer);
    // The record outlives the quarantined memory, so a late second free can still be described
    // until the address is reused.
    if (old != freed_.end()) {
      faults_.push_back(line + std::string("already freed (") + Describe(old->second) + ")");
    } else {
      faults_.push_back(line + std::string("not a pool allocation"));
    }
    return EFI_INVALID_PARAMETER;
  }
  Allocation a = it->second;
  live_.erase(it);
  // Filled before Quarantine, which may release the memory at once.
  std::memset(a.address, kFreedByte, a.size);
  freed_[key] = a;
  Quarantine(a);
  return EFI_SUCCESS;
}

void PoolMemory::Quarantine(const Allocation &a) {
  const size_t bytes = a.size == 0 ? 1 : a.size;
  // A block above the limit could never fit, and queueing it would first push out all the others.
  if (bytes > kQuarantineBytes) {
    std::free(a.address);
    return;
  }
  quarantine_.emplace_back(a.address, bytes);
  quarantineBytes_ += bytes;
  // Oldest blocks go first. With 40 MiB held, adding 30 MiB makes 70, so blocks leave until at
  // most 64 MiB remain; the newest fits alone, so the queue cannot run empty here.
  while (quarantineBytes_ > kQuarantineBytes) {
    auto [p, n] = quarantine_.front();
    quarantine_.pop_front();
    quarantineBytes_ -= n;
    std::free(p);
  }
}

void PoolMemory::FailAllocationNumber(uint64_t n) { failNumbers_.insert(n); }
void PoolMemory::FailAllOfSize(size_t size) { failSizes_.insert(size); }
// Drops the injection rules only; the recorded bad frees and the counters stay.
void PoolMemory::ClearFaults() {
  failNumbers_.clear();
  failSizes_.clear();
}

std::vector<Allocation> PoolMemory::Live() const {
  std::vector<Allocation> out;
  for (const auto &entry : live_) out.push_back(entry.second);
  return out;
}

std::vector<Allocation> PoolMemory::LiveOwnedBy(const std::string &owner) const {
  std::vector<Allocation> out;
  for (const auto &entry : live_)
    if (entry.second.owner == owner) out.push_back(entry.second);
  return out;
}

std::string PoolMemory::LeakReport() const {
  std::string report;
  for (const auto &entry : live_) report += Describe(entry.second) + "\n";
  return report;
}

// The pointer refers to the entry in live_ and is valid until that block is freed.
const Allocation *PoolMemory::Find(const void *address) const {
  auto it = live_.find(reinterpret_cast<uintptr_t>(address));
  return it == live_.end() ? nullptr : &it->second;
}

const Allocation *PoolMemory::Containing(const void *address, size_t length) const {
  const auto a = reinterpret_cast<uintptr_t>(address);
  // Finds the first block starting above a, so the one before it is the only candidate.
  auto it = live_.upper_bound(a);
  if (it == live_.begin()) return nullptr;
  --it;
  const Allocation &alloc = it->second;
  const uintptr_t offset = a - it->first;
  // Comparing with the remaining bytes avoids overflow in address plus length. For a 32-byte block
  // and offset 24, length 8 fits and 9 does not. A zero-size block contains nothing.
  if (offset >= alloc.size || length > alloc.size - offset) return nullptr;
  return &alloc;
}

}  // namespace platform
