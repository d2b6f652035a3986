#include "platform/core/ResidentImage.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Under AddressSanitizer the module's data holds the redzones it puts
// between globals, and a checked copy would report them; volatile keeps the
// compiler from turning the loop back into a checked memcpy. In a fuzzing
// build the loop would also be traced compare by compare: it carries no
// instrumentation at all. The segments are page aligned at their ends only,
// so the words are copied unaligned where they must be.
#if defined(__SANITIZE_ADDRESS__)
#define FW_RESIDENT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_RESIDENT_ASAN 1
#endif
#endif

#ifdef FW_RESIDENT_ASAN
#if defined(__clang__)
#define FW_UNINSTRUMENTED __attribute__((no_sanitize("address", "coverage", "undefined")))
#else
#define FW_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
#endif
FW_UNINSTRUMENTED void CopyState(uint8_t *to, const uint8_t *from, size_t size) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    uint64_t word;
    __builtin_memcpy(&word, from + i, sizeof word);
    *reinterpret_cast<volatile uint64_t *>(to + i) = word;
  }
  volatile uint8_t *out = to;
  const volatile uint8_t *in = from;
  for (; i < size; ++i) out[i] = in[i];
}
#else
void CopyState(uint8_t *to, const uint8_t *from, size_t size) { std::memcpy(to, from, size); }
#endif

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

// A PE file starts with "MZ"; a host image is an ELF file.
bool IsPeFile(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[2] = {0, 0};
  const bool pe = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  std::fclose(f);
  return pe;
}

}  // namespace

std::unique_ptr<ResidentImage> ResidentImage::Open(const std::string &path, std::string &error) {
  if (IsPeFile(path)) {
    error = path + " is a .efi image; only a host image can stay resident";
    return nullptr;
  }
  if (void *loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    dlclose(loaded);
    error = path + " is already loaded in this process: its module state is not that of a fresh copy";
    return nullptr;
  }
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *why = dlerror();
    error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<ResidentImage> image(new ResidentImage(path, dl));
  if (dlsym(dl, "_ModuleEntryPoint") == nullptr) {
    error = path + " has no _ModuleEntryPoint";
    return nullptr;
  }
  if (!image->Snapshot(error)) return nullptr;
  return image;
}

ResidentImage::~ResidentImage() { dlclose(dl_); }

// Writable load segments, less the part the loader made read-only after
// relocation (RELRO): .data and .bss.
bool ResidentImage::Snapshot(std::string &error) {
  struct link_map *map = nullptr;
  if (dlinfo(dl_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    error = "no link map for " + path_;
    return false;
  }
  SegmentSearch search{map->l_addr, {}};
  dl_iterate_phdr(FindSegments, &search);
  if (!search.found) {
    error = "no program headers for " + path_;
    return false;
  }
  for (auto [start, end] : search.writable) {
    if (search.relro.first <= start && start < search.relro.second) start = std::min(end, search.relro.second);
    if (start >= end) continue;
    Range range{reinterpret_cast<uint8_t *>(start), std::vector<uint8_t>(end - start)};
    CopyState(range.bytes.data(), range.start, range.bytes.size());
    state_.push_back(std::move(range));
  }
  return true;
}

size_t ResidentImage::StateBytes() const {
  size_t n = 0;
  for (const Range &range : state_) n += range.bytes.size();
  return n;
}

LoadedDriver ResidentImage::Start(Platform &platform) {
  for (const Range &range : state_) CopyState(range.start, range.bytes.data(), range.bytes.size());
  return platform.StartResidentImage(path_, dl_);
}

}  // namespace platform
