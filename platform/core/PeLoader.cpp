#include "platform/core/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/core/ByteView.h"
#include "platform/core/Text.h"

extern "C" {
#include "uefi/PeImage.h"
}

namespace platform {

namespace {

constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxImageSize = 256u << 20;
// The PE32+ fields before the data directories.
constexpr size_t kOptionalFixedSize = offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
constexpr size_t kNtFixedSize = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader);

bool IsEfiSubsystem(uint16_t subsystem) {
  return subsystem >= EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION && subsystem <= EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Works in 64 bits so that sums of 32-bit header fields do not wrap. 0x1201 aligned to 0x1000
// gives 0x2000; the alignment must not be zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

int ProtectionOf(uint32_t characteristics) {
  if ((characteristics & (EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_CNT_CODE)) != 0) return PROT_READ | PROT_EXEC;
  if ((characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0) return PROT_READ | PROT_WRITE;
  return PROT_READ;
}

struct LoadSection {
  std::string name;
  EFI_IMAGE_SECTION_HEADER header;  // SizeOfRawData is 0 for uninitialized data
  uint64_t span;                    // bytes it covers, rounded up to the section alignment
};

}  // namespace

struct PeLayout {
  // The optional header as far as SizeOfOptionalHeader goes, zero beyond.
  EFI_IMAGE_OPTIONAL_HEADER64 optional{};
  std::vector<LoadSection> sections;

  // Directory index, or an empty one when the header has fewer.
  EFI_IMAGE_DATA_DIRECTORY Directory(uint32_t index) const {
    if (index >= optional.NumberOfRvaAndSizes) return {0, 0};
    return optional.DataDirectory[index];
  }
};

namespace {

// The DOS header, PE signature and COFF file header; "" or the reason.
std::string CheckFileHeader(const ByteView &file, size_t &nt, EFI_IMAGE_FILE_HEADER &coff) {
  if (!file.Has(0, sizeof(EFI_IMAGE_DOS_HEADER)) || file.At<uint16_t>(0) != EFI_IMAGE_DOS_SIGNATURE)
    return "no MZ header";
  nt = file.At<EFI_IMAGE_DOS_HEADER>(0).e_lfanew;
  if (nt % 4 != 0 || !file.Has(nt, kNtFixedSize) || file.At<uint32_t>(nt) != EFI_IMAGE_NT_SIGNATURE)
    return "no PE signature at " + Hex(nt);
  coff = file.At<EFI_IMAGE_FILE_HEADER>(nt + offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader));
  if (coff.Machine != EFI_IMAGE_MACHINE_X64) return "machine " + Hex(coff.Machine) + " is not x64";
  if ((coff.Characteristics & EFI_IMAGE_FILE_EXECUTABLE_IMAGE) == 0) return "not marked as an executable image";
  if ((coff.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0)
    return "relocations are stripped; the image cannot move";
  if (coff.NumberOfSections == 0 || coff.NumberOfSections > kMaxSections)
    return std::to_string(coff.NumberOfSections) + " sections";
  return {};
}

// The PE32+ optional header at opt and the extent of the headers; "" or the reason.
std::string CheckOptionalHeader(const ByteView &file, size_t opt, const EFI_IMAGE_FILE_HEADER &coff,
                                EFI_IMAGE_OPTIONAL_HEADER64 &out) {
  const uint16_t optionalSize = coff.SizeOfOptionalHeader;
  if (optionalSize < kOptionalFixedSize || !file.Has(opt, optionalSize))
    return "optional header of " + std::to_string(optionalSize) + " bytes does not fit";
  std::memcpy(&out, file.data.data() + opt, std::min<size_t>(optionalSize, sizeof out));
  const EFI_IMAGE_OPTIONAL_HEADER64 &h = out;
  if (h.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) return "optional header magic " + Hex(h.Magic) + " is not PE32+";
  const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  if (!IsEfiSubsystem(h.Subsystem)) return "subsystem " + std::to_string(h.Subsystem) + " is not a UEFI one";
  if (h.SectionAlignment < page || !IsPowerOfTwo(h.SectionAlignment))
    return "section alignment " + Hex(h.SectionAlignment) + " is not a power of two of at least a page";
  if (!IsPowerOfTwo(h.FileAlignment) || h.FileAlignment > h.SectionAlignment)
    return "file alignment " + Hex(h.FileAlignment) + " is not valid";
  if (h.ImageBase % h.SectionAlignment != 0) return "linked base " + Hex(h.ImageBase) + " is not aligned";
  if (h.SizeOfImage == 0 || h.SizeOfImage > kMaxImageSize || h.SizeOfImage % h.SectionAlignment != 0)
    return "image size " + Hex(h.SizeOfImage) + " is not valid";
  if (h.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      kOptionalFixedSize + h.NumberOfRvaAndSizes * sizeof(EFI_IMAGE_DATA_DIRECTORY) > optionalSize)
    return std::to_string(h.NumberOfRvaAndSizes) + " data directories do not fit the optional header";
  const size_t sectionTable = opt + optionalSize;
  const size_t tableSize = coff.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (!file.Has(sectionTable, tableSize)) return "the section table lies outside the file";
  if (h.SizeOfHeaders < sectionTable + tableSize || h.SizeOfHeaders > h.SizeOfImage || !file.Has(0, h.SizeOfHeaders))
    return "headers size " + Hex(h.SizeOfHeaders) + " does not cover the headers or exceeds the file";
  return {};
}

// What firmware would have to set up for the image and does not; "" or the reason.
std::string CheckDirectories(const PeLayout &layout) {
  if (layout.Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT).Size != 0) return "the image imports from other modules";
  if (layout.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size != 0) return "the image has delay-load imports";
  if (layout.Directory(EFI_IMAGE_DIRECTORY_ENTRY_TLS).Size != 0)
    return "the image has thread-local storage, which firmware does not set up";
  return {};
}

// The section table at table: each section in order, aligned, inside the
// image and the file, never writable code; the entry point in code.
std::string ReadSections(const ByteView &file, size_t table, uint16_t count, PeLayout &layout) {
  const EFI_IMAGE_OPTIONAL_HEADER64 &h = layout.optional;
  uint64_t nextFree = AlignUp(h.SizeOfHeaders, h.SectionAlignment);
  bool entryInCode = false;
  for (uint16_t i = 0; i < count; ++i) {
    LoadSection s{{}, file.At<EFI_IMAGE_SECTION_HEADER>(table + i * sizeof(EFI_IMAGE_SECTION_HEADER)), 0};
    EFI_IMAGE_SECTION_HEADER &sh = s.header;
    s.name.assign(reinterpret_cast<const char *>(sh.Name), strnlen(reinterpret_cast<const char *>(sh.Name), 8));
    if ((sh.Characteristics & EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA) != 0) sh.SizeOfRawData = 0;
    const std::string label = "section " + std::to_string(i) + " (" + s.name + ")";
    if ((sh.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) != 0 && (sh.Characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0)
      return label + " is both writable and executable";
    s.span = AlignUp(std::max(sh.VirtualSize, sh.SizeOfRawData), h.SectionAlignment);
    if (sh.VirtualAddress % h.SectionAlignment != 0 || sh.VirtualAddress < nextFree)
      return label + " at " + Hex(sh.VirtualAddress) + " is misaligned or overlaps what precedes it";
    if (s.span == 0 || sh.VirtualAddress + s.span > h.SizeOfImage) return label + " does not fit the image size";
    if (sh.SizeOfRawData != 0 &&
        (sh.PointerToRawData % h.FileAlignment != 0 || !file.Has(sh.PointerToRawData, sh.SizeOfRawData)))
      return label + " raw data lies outside the file";
    if (h.AddressOfEntryPoint >= sh.VirtualAddress && h.AddressOfEntryPoint < sh.VirtualAddress + s.span &&
        ProtectionOf(sh.Characteristics) & PROT_EXEC)
      entryInCode = true;
    nextFree = sh.VirtualAddress + s.span;
    layout.sections.push_back(s);
  }
  if (!entryInCode) return "entry point " + Hex(h.AddressOfEntryPoint) + " is not in a code section";
  return {};
}

// Every check of the headers, in the order a refusal names the first fault.
std::string ReadLayout(std::span<const uint8_t> data, PeLayout &layout) {
  const ByteView file{data};
  size_t nt = 0;
  EFI_IMAGE_FILE_HEADER coff{};
  std::string problem = CheckFileHeader(file, nt, coff);
  if (!problem.empty()) return problem;
  const size_t opt = nt + kNtFixedSize;
  problem = CheckOptionalHeader(file, opt, coff, layout.optional);
  if (!problem.empty()) return problem;
  problem = CheckDirectories(layout);
  if (!problem.empty()) return problem;
  return ReadSections(file, opt + coff.SizeOfOptionalHeader, coff.NumberOfSections, layout);
}

// Applies the base relocations of dir to the mapped image; "" or the reason.
std::string Relocate(uint8_t *image, uint32_t imageSize, EFI_IMAGE_DATA_DIRECTORY dir, uint64_t delta,
                     size_t &applied) {
  if (dir.Size == 0) return {};
  if (dir.VirtualAddress > imageSize || dir.Size > imageSize - dir.VirtualAddress)
    return "the relocation directory lies outside the image";
  const ByteView rel{{image + dir.VirtualAddress, dir.Size}};
  size_t at = 0;
  while (at < dir.Size) {
    if (!rel.Has(at, sizeof(EFI_IMAGE_BASE_RELOCATION)))
      return "a relocation block header at " + Hex(dir.VirtualAddress + at) + " is cut off";
    const auto block = rel.At<EFI_IMAGE_BASE_RELOCATION>(at);
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock % 2 != 0 || !rel.Has(at, block.SizeOfBlock))
      return "relocation block at " + Hex(dir.VirtualAddress + at) + " has a bad size " + Hex(block.SizeOfBlock);
    for (size_t e = at + sizeof block; e + 2 <= at + block.SizeOfBlock; e += 2) {
      const auto entry = rel.At<uint16_t>(e);
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
      if (type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type != EFI_IMAGE_REL_BASED_DIR64)
        return "relocation type " + std::to_string(type) + " at " + Hex(target) + " is not supported";
      if (target + 8 > imageSize) return "relocation at " + Hex(target) + " points outside the image";
      uint64_t value;
      std::memcpy(&value, image + target, 8);
      value += delta;
      std::memcpy(image + target, &value, 8);
      ++applied;
    }
    at += block.SizeOfBlock;
  }
  return {};
}

}  // namespace

std::unique_ptr<PeImage> PeImage::Load(std::span<const uint8_t> data, const PeLoadOptions &options,
                                       std::string &error) {
  PeLayout layout;
  std::string problem = ReadLayout(data, layout);
  std::unique_ptr<PeImage> image;
  if (problem.empty()) {
    image.reset(new PeImage());
    problem = image->Map(layout, options);
  }
  // Filled and relocated while writable, then protected.
  if (problem.empty()) problem = image->CopyAndRelocate(layout, data);
  if (problem.empty()) problem = image->Protect(layout);
  if (!problem.empty()) {
    error = problem;
    return nullptr;
  }
  return image;
}

// A fresh read-write mapping of the image's pages, at the requested base or
// one the system chose, never at the linked base; "" or the reason.
std::string PeImage::Map(const PeLayout &layout, const PeLoadOptions &options) {
  const uint64_t linkedBase = layout.optional.ImageBase;
  const uint32_t sectionAlign = layout.optional.SectionAlignment;
  const size_t mapped = AlignUp(layout.optional.SizeOfImage, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (options.base != 0) {
    if (options.base % sectionAlign != 0) return "requested base " + Hex(options.base) + " is not aligned";
    if (options.base == linkedBase) return "requested base is the linked base";
    flags |= MAP_FIXED_NOREPLACE;
  }
  void *mapping = mmap(reinterpret_cast<void *>(options.base), mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapping == MAP_FAILED) return "cannot map " + Hex(mapped) + " bytes: " + std::strerror(errno);
  base_ = reinterpret_cast<uintptr_t>(mapping);
  mapped_ = mapped;
  if (options.base != 0 && base_ != options.base) return "the system mapped the image elsewhere";
  if (base_ == linkedBase || base_ % sectionAlign != 0) {
    // A relocation-free run would hide a broken relocation table; move it.
    void *other = mmap(nullptr, mapped + sectionAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (other == MAP_FAILED) return "cannot map the image away from its linked base";
    munmap(mapping, mapped);
    const uintptr_t aligned = AlignUp(reinterpret_cast<uintptr_t>(other), sectionAlign);
    if (aligned > reinterpret_cast<uintptr_t>(other)) munmap(other, aligned - reinterpret_cast<uintptr_t>(other));
    if (const uintptr_t end = reinterpret_cast<uintptr_t>(other) + mapped + sectionAlign; end > aligned + mapped)
      munmap(reinterpret_cast<void *>(aligned + mapped), end - aligned - mapped);
    base_ = aligned;
  }
  size_ = layout.optional.SizeOfImage;
  linkedBase_ = linkedBase;
  subsystem_ = layout.optional.Subsystem;
  entryRva_ = layout.optional.AddressOfEntryPoint;
  return {};
}

// The headers and each section's raw data (the rest of its virtual size
// stays zero), then the base relocations; "" or the reason.
std::string PeImage::CopyAndRelocate(const PeLayout &layout, std::span<const uint8_t> file) {
  auto *bytes = reinterpret_cast<uint8_t *>(base_);
  std::memcpy(bytes, file.data(), layout.optional.SizeOfHeaders);
  for (const LoadSection &s : layout.sections) {
    const EFI_IMAGE_SECTION_HEADER &sh = s.header;
    const uint32_t copy = sh.VirtualSize == 0 ? sh.SizeOfRawData : std::min(sh.SizeOfRawData, sh.VirtualSize);
    if (copy != 0) std::memcpy(bytes + sh.VirtualAddress, file.data() + sh.PointerToRawData, copy);
  }
  return Relocate(bytes, layout.optional.SizeOfImage, layout.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC),
                  base_ - linkedBase_, relocations_);
}

// Each section's protection; the headers and any gaps between sections stay
// read-only. "" or the reason.
std::string PeImage::Protect(const PeLayout &layout) {
  auto *bytes = reinterpret_cast<uint8_t *>(base_);
  if (mprotect(bytes, mapped_, PROT_READ) != 0) return "cannot protect the image";
  for (const LoadSection &s : layout.sections) {
    const int protection = ProtectionOf(s.header.Characteristics);
    if (mprotect(bytes + s.header.VirtualAddress, s.span, protection) != 0)
      return "cannot protect section " + s.name + ": " + std::strerror(errno);
    sections_.push_back({s.name, base_ + s.header.VirtualAddress, s.span, protection});
  }
  return {};
}

PeImage::~PeImage() {
  // Uses the mapped length, not the image size. A zero base means nothing was mapped.
  if (base_ != 0) munmap(reinterpret_cast<void *>(base_), mapped_);
}

// Takes an absolute address, not an image offset. Sections are stored with their rounded size, so
// the zero fill after the last instruction counts as code too.
bool PeImage::InCode(uintptr_t address) const {
  for (const Section &s : sections_)
    if ((s.protection & PROT_EXEC) != 0 && address >= s.address && address - s.address < s.size) return true;
  return false;
}

}  // namespace platform
