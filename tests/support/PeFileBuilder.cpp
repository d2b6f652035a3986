/*
 * Lays out a small PE32+ file from the sections, relocations and header values collected
 * beforehand. AddSection() hands out RVAs in call order, and Build() arrives at the same ones
 * because both advance by Span(). Build() works on a copy of the section list, to which it adds
 * .reloc when there are relocations, so it can be called again. PutLe() and GetLe() are
 * bounds-checked and throw std::out_of_range past the end.
 */
#include "support/PeFileBuilder.h"

namespace fwtest {

namespace {

constexpr uint32_t kSectionAlign = 0x1000;
constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kHeadersSize = 0x400;

// Exact multiples and 0 stay as they are; 0x201 aligned to 0x200 gives 0x400.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint32_t Span(const PeFileBuilder::Section &s) {
  // The larger of the two sizes counts: 0x1800 bytes with virtualSize 0 take 0x2000. A section
  // with neither takes no room, and the next one gets the same RVA.
  return AlignUp(std::max<uint32_t>(s.virtualSize, static_cast<uint32_t>(s.bytes.size())), kSectionAlign);
}

}  // namespace

void PutLe(std::vector<uint8_t> &file, size_t offset, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const std::vector<uint8_t> &file, size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{file.at(offset + i)} << (8 * i);
  return value;
}

uint32_t PeFileBuilder::NextRva() const {
  uint32_t rva = kSectionAlign;
  for (const Section &s : sections_) rva += Span(s);
  return rva;
}

uint32_t PeFileBuilder::AddSection(const Section &section) {
  const uint32_t rva = NextRva();
  sections_.push_back(section);
  return rva;
}

std::vector<uint8_t> PeFileBuilder::Build() const {
  std::vector<Section> all = sections_;
  // The relocation table, one block per 4 KiB page, as a linker writes it.
  std::vector<uint8_t> reloc;
  // Groups neighbours only, without sorting: relocations at 0x1008, 0x2000 and 0x1010 give three
  // blocks, two of them for page 0x1000. Callers add them in page order to get one block per page.
  for (size_t i = 0; i < relocations_.size();) {
    const uint32_t page = relocations_[i].rva & ~0xFFFu;
    std::vector<uint16_t> entries;
    // An entry holds the type in its top 4 bits and the page offset in the lower 12: type 10 at
    // RVA 0x1008 becomes 0xA008.
    for (; i < relocations_.size() && (relocations_[i].rva & ~0xFFFu) == page; ++i)
      entries.push_back(static_cast<uint16_t>(relocations_[i].type << 12 | (relocations_[i].rva & 0xFFF)));
    if (entries.size() % 2 != 0) entries.push_back(0);  // ABSOLUTE padding
    const size_t at = reloc.size();
    reloc.resize(at + 8 + entries.size() * 2);
    PutLe(reloc, at, page, 4);
    // The block size includes its 8-byte header and the padding: three entries are padded to four,
    // giving 8 + 8 = 16.
    PutLe(reloc, at + 4, 8 + entries.size() * 2, 4);
    for (size_t e = 0; e < entries.size(); ++e) PutLe(reloc, at + 8 + e * 2, entries[e], 2);
  }
  uint32_t relocRva = 0;
  if (!reloc.empty()) {
    // Matches the RVA computed in the section loop below, because .reloc is placed after all the
    // caller's sections.
    relocRva = NextRva();
    all.push_back({".reloc", 0x42000040, reloc, 0});
  }
  // Starts at one alignment unit, since the headers occupy the memory below the first section.
  uint32_t imageSize = kSectionAlign;
  for (const Section &s : all) imageSize += Span(s);

  std::vector<uint8_t> file(kHeadersSize, 0);
  file[0] = 'M';
  file[1] = 'Z';
  PutLe(file, 0x3C, kPeOffset, 4);
  PutLe(file, kPeOffset, 0x00004550, 4);
  const size_t coff = kPeOffset + 4;
  PutLe(file, coff, machine_, 2);
  PutLe(file, coff + 2, all.size(), 2);
  // Optional header size: 112 fixed bytes plus 16 directory entries of 8. kSectionTableOffset
  // relies on the same 240.
  PutLe(file, coff + 16, 240, 2);
  PutLe(file, coff + 18, 0x0022, 2);  // executable, large address aware
  const size_t opt = kOptionalOffset;
  PutLe(file, opt, 0x20B, 2);
  PutLe(file, opt + 16, entry_, 4);
  PutLe(file, opt + 24, kLinkedBase, 8);
  PutLe(file, opt + 32, kSectionAlign, 4);
  PutLe(file, opt + 36, kFileAlign, 4);
  PutLe(file, opt + 56, imageSize, 4);
  PutLe(file, opt + 60, kHeadersSize, 4);
  PutLe(file, opt + 68, subsystem_, 2);
  PutLe(file, opt + 70, 0x0160, 2);  // high-entropy VA, dynamic base, NX
  PutLe(file, opt + 108, 16, 4);
  // Only the directory entry is written; the import data is whatever the caller put at the start
  // of the first section.
  if (imports_) {
    PutLe(file, opt + 112 + 1 * 8, kSectionAlign, 4);
    PutLe(file, opt + 112 + 1 * 8 + 4, 40, 4);
  }
  if (relocRva != 0) {
    PutLe(file, opt + 112 + 5 * 8, relocRva, 4);
    PutLe(file, opt + 112 + 5 * 8 + 4, reloc.size(), 4);
  }
  uint32_t rva = kSectionAlign;
  for (size_t i = 0; i < all.size(); ++i) {
    const Section &s = all[i];
    // The table starts at 0x148 and the headers end at 0x400, which leaves room for 17 entries of
    // 40 bytes, .reloc included.
    const size_t at = kSectionTableOffset + i * 40;
    for (size_t c = 0; c < s.name.size() && c < 8; ++c) file[at + c] = static_cast<uint8_t>(s.name[c]);
    const uint32_t raw = AlignUp(static_cast<uint32_t>(s.bytes.size()), kFileAlign);
    PutLe(file, at + 8, s.virtualSize != 0 ? s.virtualSize : s.bytes.size(), 4);
    PutLe(file, at + 12, rva, 4);
    PutLe(file, at + 16, raw, 4);
    // The data is appended just below, so the current file size is its offset. It is already a
    // multiple of 0x200, as the headers are 0x400 long and each section is padded.
    PutLe(file, at + 20, raw != 0 ? file.size() : 0, 4);
    PutLe(file, at + 36, s.characteristics, 4);
    file.insert(file.end(), s.bytes.begin(), s.bytes.end());
    file.resize(AlignUp(static_cast<uint32_t>(file.size()), kFileAlign), 0);
    rva += Span(s);
  }
  return file;
}

}  // namespace fwtest
