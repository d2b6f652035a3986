/*
 * Turns the bytes of an x64 PE32+ UEFI image into a mapped, relocated and protected copy in this
 * process. The header and section checks run before anything is mapped, and the later copies rely
 * on them without checking again. Sections are then copied, relocated while the mapping is still
 * writable, and given their final protections. A failure returns null with a reason, and once the
 * PeImage owns the mapping its destructor releases it. The recorded section ranges later answer
 * whether an address is in code.
 */
#include "platform/core/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/core/Text.h"

namespace platform {

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnUninitialized = 0x00000080;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 112;  // PE32+ fields before the data directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
// 256 MiB. The cap also keeps every offset inside an accepted image well within 32 bits.
constexpr uint32_t kMaxImageSize = 256u << 20;
constexpr uint32_t kDirImport = 1, kDirBaseReloc = 5, kDirTls = 9, kDirDelayImport = 13;
constexpr uint16_t kRelAbsolute = 0, kRelDir64 = 10;

// Little-endian fields of the file, read with their bounds checked by the caller.
struct Bytes {
  std::span<const uint8_t> data;
  // Compares with the space left instead of adding, so huge values cannot wrap: in 100 bytes,
  // offset 96 with length 8 fails because only 4 remain.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= data.size() && length <= data.size() - offset; }
  // Assembles bytes one by one, so neither the field's alignment nor the host's byte order
  // matters.
  uint16_t U16(size_t at) const { return uint16_t(data[at] | data[at + 1] << 8); }
  uint32_t U32(size_t at) const { return uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16; }
  uint64_t U64(size_t at) const { return uint64_t(U32(at)) | uint64_t(U32(at + 4)) << 32; }
};

// The UEFI application, boot service driver and runtime driver subsystems.
bool IsEfiSubsystem(uint16_t subsystem) { return subsystem >= 10 && subsystem <= 12; }

// Works in 64 bits so that sums of 32-bit header fields do not wrap. 0x1201 aligned to 0x1000
// gives 0x2000; the alignment must not be zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct SectionHeader {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
};

// Execute or code wins over write, so no section ends up both writable and executable.
int ProtectionOf(uint32_t characteristics) {
  if ((characteristics & (kScnExecute | kScnCode)) != 0) return PROT_READ | PROT_EXEC;
  if ((characteristics & kScnWrite) != 0) return PROT_READ | PROT_WRITE;
  return PROT_READ;
}

// Applies the base relocations of dir to the mapped image; "" or the reason.
std::string Relocate(uint8_t *image, uint32_t imageSize, uint32_t dirRva, uint32_t dirSize, uint64_t delta,
                     size_t &applied) {
  // An image without relocation entries is accepted, as position-independent code may need none.
  if (dirSize == 0) return {};
  if (dirRva > imageSize || dirSize > imageSize - dirRva) return "the relocation directory lies outside the image";
  Bytes rel{{image + dirRva, dirSize}};
  size_t at = 0;
  while (at < dirSize) {
    if (!rel.Has(at, 8)) return "a relocation block header at " + Hex(dirRva + at) + " is cut off";
    const uint32_t page = rel.U32(at);
    // The block size includes the 8-byte header. Refusing anything smaller also guarantees
    // progress, since a size of 0 would leave the outer loop at the same block.
    const uint32_t blockSize = rel.U32(at + 4);
    if (blockSize < 8 || blockSize % 2 != 0 || !rel.Has(at, blockSize))
      return "relocation block at " + Hex(dirRva + at) + " has a bad size " + Hex(blockSize);
    for (size_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      // The top 4 bits are the type and the low 12 the offset in the page: page 0x2000 with entry
      // 0xA128 means type 10 at 0x2128.
      const uint16_t entry = rel.U16(e);
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t(page) + (entry & 0xFFF);
      // Absolute entries are padding that fills a block to its aligned size.
      if (type == kRelAbsolute) continue;
      if (type != kRelDir64) return "relocation type " + std::to_string(type) + " at " + Hex(target) + " is not supported";
      if (target + 8 > imageSize) return "relocation at " + Hex(target) + " points outside the image";
      uint64_t value;
      // memcpy is used because a relocated pointer need not be 8-byte aligned.
      std::memcpy(&value, image + target, 8);
      // Unsigned wraparound makes this work for a move downwards too. Linked at 0x10000 and mapped
      // at 0x50000, the delta is 0x40000 and a pointer 0x11234 becomes 0x51234.
      value += delta;
      std::memcpy(image + target, &value, 8);
      ++applied;
    }
    at += blockSize;
  }
  return {};
}

}  // namespace

std::unique_ptr<PeImage> PeImage::LoadFile(const std::string &path, const PeLoadOptions &options,
                                           std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return nullptr;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = Load(bytes, options, error);
  // Load knows only the bytes, so the path is put before its reason here.
  if (image == nullptr) error = path + ": " + error;
  return image;
}

std::unique_ptr<PeImage> PeImage::Load(std::span<const uint8_t> data, const PeLoadOptions &options,
                                       std::string &error) {
  const Bytes file{data};
  auto fail = [&error](const std::string &why) -> std::unique_ptr<PeImage> {
    error = why;
    return nullptr;
  };
  // 0x40 bytes cover the whole DOS header, including the PE header offset read from 0x3C next.
  if (!file.Has(0, 0x40) || file.U16(0) != 0x5A4D) return fail("no MZ header");
  const uint32_t pe = file.U32(0x3C);
  if (pe % 4 != 0 || !file.Has(pe, 4 + kCoffHeaderSize) || file.U32(pe) != 0x00004550)
    return fail("no PE signature at " + Hex(pe));
  const size_t coff = pe + 4;
  const uint16_t machine = file.U16(coff);
  if (machine != kMachineX64) return fail("machine " + Hex(machine) + " is not x64");
  const uint16_t sectionCount = file.U16(coff + 2);
  const uint16_t optionalSize = file.U16(coff + 16);
  const uint16_t fileFlags = file.U16(coff + 18);
  if ((fileFlags & kFileExecutable) == 0) return fail("not marked as an executable image");
  if ((fileFlags & kFileRelocsStripped) != 0) return fail("relocations are stripped; the image cannot move");
  if (sectionCount == 0 || sectionCount > kMaxSections) return fail(std::to_string(sectionCount) + " sections");
  const size_t opt = coff + kCoffHeaderSize;
  if (optionalSize < kOptionalFixedSize || !file.Has(opt, optionalSize))
    return fail("optional header of " + std::to_string(optionalSize) + " bytes does not fit");
  if (file.U16(opt) != kMagicPe32Plus) return fail("optional header magic " + Hex(file.U16(opt)) + " is not PE32+");
  const uint32_t entryRva = file.U32(opt + 16);
  const uint64_t linkedBase = file.U64(opt + 24);
  const uint32_t sectionAlign = file.U32(opt + 32);
  const uint32_t fileAlign = file.U32(opt + 36);
  const uint32_t imageSize = file.U32(opt + 56);
  const uint32_t headersSize = file.U32(opt + 60);
  const uint16_t subsystem = file.U16(opt + 68);
  const uint32_t dirCount = file.U32(opt + 108);
  const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  if (!IsEfiSubsystem(subsystem)) return fail("subsystem " + std::to_string(subsystem) + " is not a UEFI one");
  // Protections are set per page, so two sections must never share one. The mask test finds powers
  // of two: 0x3000 & 0x2FFF leaves 0x2000, so 0x3000 is refused.
  if (sectionAlign < page || (sectionAlign & (sectionAlign - 1)) != 0)
    return fail("section alignment " + Hex(sectionAlign) + " is not a power of two of at least a page");
  if (fileAlign == 0 || (fileAlign & (fileAlign - 1)) != 0 || fileAlign > sectionAlign)
    return fail("file alignment " + Hex(fileAlign) + " is not valid");
  if (linkedBase % sectionAlign != 0) return fail("linked base " + Hex(linkedBase) + " is not aligned");
  if (imageSize == 0 || imageSize > kMaxImageSize || imageSize % sectionAlign != 0)
    return fail("image size " + Hex(imageSize) + " is not valid");
  // With 16 directories the optional header needs 112 + 16 * 8 = 240 bytes. This bound is what
  // lets dir read its entries unchecked.
  if (dirCount > 16 || kOptionalFixedSize + dirCount * 8ull > optionalSize)
    return fail(std::to_string(dirCount) + " data directories do not fit the optional header");
  const size_t sectionTable = opt + optionalSize;
  if (!file.Has(sectionTable, sectionCount * kSectionHeaderSize)) return fail("the section table lies outside the file");
  // Bounds the later header copy on both sides: within the file as source and within the image as
  // destination.
  if (headersSize < sectionTable + sectionCount * kSectionHeaderSize || headersSize > imageSize ||
      !file.Has(0, headersSize))
    return fail("headers size " + Hex(headersSize) + " does not cover the headers or exceeds the file");

  auto dir = [&](uint32_t index, uint32_t &rva, uint32_t &size) {
    rva = size = 0;
    // A directory beyond the stated count reads as empty, the same as one that is absent.
    if (index >= dirCount) return;
    rva = file.U32(opt + kOptionalFixedSize + index * 8);
    size = file.U32(opt + kOptionalFixedSize + index * 8 + 4);
  };
  uint32_t rva = 0, size = 0;
  dir(kDirImport, rva, size);
  if (size != 0) return fail("the image imports from other modules");
  dir(kDirDelayImport, rva, size);
  if (size != 0) return fail("the image has delay-load imports");
  dir(kDirTls, rva, size);
  if (size != 0) return fail("the image has thread-local storage, which firmware does not set up");

  std::vector<SectionHeader> sections;
  // Lowest address the next section may use. It only grows, which forces sections into ascending
  // order without overlap: 0x400 header bytes at alignment 0x1000 put the first section at 0x1000
  // or higher.
  uint64_t nextFree = AlignUp(headersSize, sectionAlign);
  bool entryInCode = false;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + i * kSectionHeaderSize;
    SectionHeader s;
    const char *name = reinterpret_cast<const char *>(data.data() + at);
    // A name of exactly 8 characters has no terminating NUL, hence the limit.
    s.name.assign(name, strnlen(name, 8));
    s.virtualSize = file.U32(at + 8);
    s.virtualAddress = file.U32(at + 12);
    s.rawSize = file.U32(at + 16);
    s.rawPointer = file.U32(at + 20);
    s.characteristics = file.U32(at + 36);
    // Such a section takes nothing from the file; its memory stays zero from the anonymous
    // mapping.
    if ((s.characteristics & kScnUninitialized) != 0) s.rawSize = 0;
    const std::string where = "section " + std::to_string(i) + " (" + s.name + ")";
    if ((s.characteristics & kScnExecute) != 0 && (s.characteristics & kScnWrite) != 0)
      return fail(where + " is both writable and executable");
    // Size in memory, rounded up to whole alignment units: virtual size 0x1234 and raw size 0x1400
    // give 0x2000.
    const uint64_t span = AlignUp(std::max(s.virtualSize, s.rawSize), sectionAlign);
    if (s.virtualAddress % sectionAlign != 0 || s.virtualAddress < nextFree)
      return fail(where + " at " + Hex(s.virtualAddress) + " is misaligned or overlaps what precedes it");
    if (span == 0 || s.virtualAddress + span > imageSize) return fail(where + " does not fit the image size");
    if (s.rawSize != 0 && (s.rawPointer % fileAlign != 0 || !file.Has(s.rawPointer, s.rawSize)))
      return fail(where + " raw data lies outside the file");
    // The entry must lie in a section that will be executable, as jumping anywhere else would
    // fault once protections are set.
    if (entryRva >= s.virtualAddress && entryRva < s.virtualAddress + span &&
        ProtectionOf(s.characteristics) & PROT_EXEC)
      entryInCode = true;
    nextFree = s.virtualAddress + span;
    sections.push_back(s);
  }
  if (!entryInCode) return fail("entry point " + Hex(entryRva) + " is not in a code section");

  // Map, fill and relocate while writable, then set the protections.
  const size_t mapped = AlignUp(imageSize, page);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (options.base != 0) {
    if (options.base % sectionAlign != 0) return fail("requested base " + Hex(options.base) + " is not aligned");
    if (options.base == linkedBase) return fail("requested base is the linked base");
    // Makes mmap fail if the range is occupied, where plain MAP_FIXED would replace the existing
    // mapping.
    flags |= MAP_FIXED_NOREPLACE;
  }
  void *where = mmap(reinterpret_cast<void *>(options.base), mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (where == MAP_FAILED) return fail("cannot map " + Hex(mapped) + " bytes: " + std::strerror(errno));
  // From here the PeImage owns the mapping, so each later failure unmaps it through the
  // destructor.
  std::unique_ptr<PeImage> image(new PeImage());
  image->base_ = reinterpret_cast<uintptr_t>(where);
  image->mapped_ = mapped;
  // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a mere hint, so the
  // result has to be compared.
  if (options.base != 0 && image->base_ != options.base) return fail("the system mapped the image elsewhere");
  // Applies only when the system chose the address; a requested base has already passed both
  // tests.
  if (image->base_ == linkedBase || image->base_ % sectionAlign != 0) {
    // A relocation-free run would hide a broken relocation table; move it.
    void *other = mmap(nullptr, mapped + sectionAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (other == MAP_FAILED) return fail("cannot map the image away from its linked base");
    // Released only after the second mapping exists, so the system cannot hand the same range
    // back.
    munmap(where, mapped);
    // The extra sectionAlign bytes leave room for an aligned start, and the surplus on both sides
    // is unmapped. With alignment 0x10000 and a mapping at 0x7F0000003000, the image starts at
    // 0x7F0000010000, with 0xD000 bytes cut before it and 0x3000 after.
    const uintptr_t aligned = AlignUp(reinterpret_cast<uintptr_t>(other), sectionAlign);
    if (aligned > reinterpret_cast<uintptr_t>(other)) munmap(other, aligned - reinterpret_cast<uintptr_t>(other));
    if (const uintptr_t end = reinterpret_cast<uintptr_t>(other) + mapped + sectionAlign; end > aligned + mapped)
      munmap(reinterpret_cast<void *>(aligned + mapped), end - aligned - mapped);
    image->base_ = aligned;
  }
  image->size_ = imageSize;
  image->linkedBase_ = linkedBase;
  image->subsystem_ = subsystem;
  image->entryRva_ = entryRva;
  auto *bytes = reinterpret_cast<uint8_t *>(image->base_);
  std::memcpy(bytes, data.data(), headersSize);
  for (const SectionHeader &s : sections) {
    // Raw data beyond the virtual size is file padding and is left out: raw 0x400 with virtual
    // 0x350 copies 0x350. If the virtual size is larger, the rest stays zero.
    const uint32_t copy = s.virtualSize == 0 ? s.rawSize : std::min(s.rawSize, s.virtualSize);
    if (copy != 0) std::memcpy(bytes + s.virtualAddress, data.data() + s.rawPointer, copy);
  }
  dir(kDirBaseReloc, rva, size);
  // Has to run before the protections are set, since relocations may patch pointers in sections
  // that end up read-only.
  const std::string problem = Relocate(bytes, imageSize, rva, size, image->base_ - linkedBase, image->relocations_);
  if (!problem.empty()) return fail(problem);

  // Headers and any gaps between sections stay read-only.
  if (mprotect(bytes, mapped, PROT_READ) != 0) return fail("cannot protect the image");
  for (const SectionHeader &s : sections) {
    // The same rounding as in the checks, so the protection covers the section's pages and stops
    // before the next section.
    const size_t span = AlignUp(std::max(s.virtualSize, s.rawSize), sectionAlign);
    const int protection = ProtectionOf(s.characteristics);
    if (mprotect(bytes + s.virtualAddress, span, protection) != 0)
      return fail("cannot protect section " + s.name + ": " + std::strerror(errno));
    image->sections_.push_back({s.name, image->base_ + s.virtualAddress, span, protection});
  }
  return image;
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
