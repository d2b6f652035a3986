#include "support/ResidentDriver.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

// The module's data holds the redzones AddressSanitizer puts between its
// globals; a checked copy would report them, so this one is not checked.
// volatile keeps the compiler from turning the loop back into memcpy.
__attribute__((no_sanitize("address"))) void CopyUnchecked(uint8_t *to, const uint8_t *from, size_t size) {
  volatile uint8_t *out = to;
  const volatile uint8_t *in = from;
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
}

struct SegmentSearch {
  uintptr_t base;
  std::vector<std::pair<uintptr_t, uintptr_t>> writable;  // [start, end)
  std::pair<uintptr_t, uintptr_t> relro{0, 0};
  bool found = false;
};

int FindSegments(struct dl_phdr_info *info, size_t, void *context) {
  auto *search = static_cast<SegmentSearch *>(context);
  if (info->dlpi_addr != search->base) return 0;
  search->found = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) search->writable.emplace_back(start, start + ph.p_memsz);
    if (ph.p_type == PT_GNU_RELRO) search->relro = {start, start + ph.p_memsz};
  }
  return 1;
}

[[noreturn]] void Die(const std::string &why) {
  std::fprintf(stderr, "resident driver: %s\n", why.c_str());
  std::abort();
}

}  // namespace

ResidentDriver::ResidentDriver(const std::string &name)
    : name_(name), path_(platform::Platform::DriverPath(name)) {
  if (IsEfiImage()) return;
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) Die("cannot load " + path_ + ": " + dlerror());
  if (dlsym(handle_, "_ModuleEntryPoint") == nullptr) Die(path_ + " has no _ModuleEntryPoint");
  Snapshot();
}

// Writable load segments, less the part the loader made read-only after
// relocation (RELRO): .data and .bss, where all module state lives.
void ResidentDriver::Snapshot() {
  struct link_map *map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) Die("no link map for " + name_);
  SegmentSearch search{map->l_addr, {}};
  dl_iterate_phdr(FindSegments, &search);
  if (!search.found) Die("no program headers for " + name_);
  for (auto [start, end] : search.writable) {
    if (search.relro.first <= start && start < search.relro.second) start = std::min(end, search.relro.second);
    if (start >= end) continue;
    Range range{reinterpret_cast<uint8_t *>(start), std::vector<uint8_t>(end - start)};
    CopyUnchecked(range.bytes.data(), range.start, range.bytes.size());
    state_.push_back(std::move(range));
  }
}

bool ResidentDriver::IsEfiImage() const {
  return path_.size() >= 4 && path_.compare(path_.size() - 4, 4, ".efi") == 0;
}

platform::LoadedDriver ResidentDriver::Start(platform::Platform &platform) {
  // A .efi image carries no coverage counters, so nothing holds it resident:
  // every boot maps a fresh copy, as the platform always does.
  if (IsEfiImage()) return platform.LoadDriver(path_);
  for (const Range &range : state_) CopyUnchecked(range.start, range.bytes.data(), range.bytes.size());
  return platform.StartResidentImage(path_, handle_);
}

}  // namespace fuzz
