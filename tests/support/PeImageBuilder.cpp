#include "support/PeImageBuilder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
uint16_t Get16(const std::vector<uint8_t> &b, size_t at) {
  uint16_t v;
  std::memcpy(&v, &b.at(at + 1) - 1, 2);
  return v;
}
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b.at(at + 3) - 3, 4);
  return v;
}
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
constexpr uint32_t kSectionAlign = 0x1000;
constexpr uint32_t kFileAlign = 0x200;

uint32_t VirtualSize(const PeImageBuilder::Section &s) {
  return s.virtualSize != 0 ? s.virtualSize : std::max<uint32_t>(static_cast<uint32_t>(s.bytes.size()), 1);
}

uint32_t Span(const PeImageBuilder::Section &s) {
  return Align(std::max(VirtualSize(s), static_cast<uint32_t>(s.bytes.size())), kSectionAlign);
}

// The base relocation table, one block per 4 KiB page, as a linker writes it.
std::vector<uint8_t> RelocationTable(const std::vector<PeImageBuilder::Relocation> &relocations) {
  std::vector<uint8_t> table;
  for (size_t i = 0; i < relocations.size();) {
    const uint32_t page = relocations[i].rva & ~0xFFFu;
    std::vector<uint16_t> entries;
    for (; i < relocations.size() && (relocations[i].rva & ~0xFFFu) == page; ++i)
      entries.push_back(static_cast<uint16_t>(relocations[i].type << 12 | (relocations[i].rva & 0xFFF)));
    if (entries.size() % 2 != 0) entries.push_back(0);  // ABSOLUTE padding
    const size_t at = table.size();
    table.resize(at + 8 + entries.size() * 2);
    Put32(table, at, page);
    Put32(table, at + 4, static_cast<uint32_t>(8 + entries.size() * 2));
    for (size_t e = 0; e < entries.size(); ++e) Put16(table, at + 8 + e * 2, entries[e]);
  }
  return table;
}

}  // namespace

uint32_t PeImageBuilder::NextRva() const {
  uint32_t rva = kSectionAlign;
  for (const Section &s : sections_) rva += Span(s);
  return rva;
}

void PeImageBuilder::WriteHeaders(std::vector<uint8_t> &f, size_t sections) const {
  Put16(f, 0, 0x5A4D);
  Put32(f, 60, lfanew_);
  const size_t pe = lfanew_;
  Put32(f, pe, 0x00004550);
  Put16(f, pe + 4, machine_);
  Put16(f, pe + 6, static_cast<uint16_t>(sections));
  Put16(f, pe + 20, static_cast<uint16_t>(OptionalSize()));
  Put16(f, pe + 22, 0x2022);  // DLL, large address aware, executable
  const size_t o = OptionalOffset();
  Put16(f, o, pe32_ ? 0x10B : 0x20B);
  Put32(f, o + 16, entry_);
  if (pe32_)
    Put32(f, o + 28, 0x10000000);
  else
    Put64(f, o + 24, kLinkedBase);
  Put32(f, o + 32, kSectionAlign);
  Put32(f, o + 36, kFileAlign);
  Put16(f, o + 48, 1);
  Put32(f, o + 60, sizeOfHeaders_);
  Put16(f, o + 68, subsystem_);
  Put32(f, o + (pe32_ ? 92 : 108), rvaCount_);
  if (imports_ && rvaCount_ > 1) {
    Put32(f, DirectoryOffset(1), kSectionAlign);
    Put32(f, DirectoryOffset(1) + 4, 40);
  }
}

void PeImageBuilder::WriteSections(std::vector<uint8_t> &f, const std::vector<const Section *> &all) const {
  uint32_t nextFile = Align(sizeOfHeaders_, kFileAlign);
  uint32_t nextVirtual = kSectionAlign;
  std::vector<std::pair<uint32_t, const Section *>> placed;
  for (size_t i = 0; i < all.size(); ++i) {
    const Section &s = *all[i];
    const auto size = static_cast<uint32_t>(s.bytes.size());
    const uint32_t pointer = size == 0 ? 0 : s.pointer.value_or(nextFile);
    const size_t h = SectionTableOffset() + 40 * i;
    if (s.name.empty()) {
      std::memcpy(&f[h], ".data\0\0\0", 8);
      f[h + 5] = static_cast<uint8_t>('0' + i % 10);
    } else {
      std::memcpy(&f[h], s.name.data(), std::min<size_t>(s.name.size(), 8));
    }
    Put32(f, h + 8, VirtualSize(s));
    Put32(f, h + 12, nextVirtual);
    Put32(f, h + 16, size);
    Put32(f, h + 20, pointer);
    Put32(f, h + 36, s.characteristics);
    if (s.characteristics == kRelocations && !relocations_.empty() && i + 1 == all.size() && rvaCount_ > 5) {
      Put32(f, DirectoryOffset(5), nextVirtual);
      Put32(f, DirectoryOffset(5) + 4, size);
    }
    nextVirtual += Span(s);
    if (size != 0 && !s.pointer) nextFile = pointer + Align(size, kFileAlign);
    if (size != 0) placed.push_back({pointer, &s});
  }
  Put32(f, OptionalOffset() + 56, nextVirtual);  // SizeOfImage
  for (const auto &[pointer, s] : placed) {
    if (f.size() < pointer + s->bytes.size()) f.resize(pointer + s->bytes.size(), 0);
    std::copy(s->bytes.begin(), s->bytes.end(), f.begin() + pointer);
  }
  if (f.size() < nextFile && !placed.empty()) f.resize(nextFile, 0);
}

std::vector<uint8_t> PeImageBuilder::Build() const {
  const Section relocations{".reloc", kRelocations, RelocationTable(relocations_), 0, std::nullopt};
  std::vector<const Section *> all;
  for (const Section &s : sections_) all.push_back(&s);
  if (!relocations_.empty()) all.push_back(&relocations);
  std::vector<uint8_t> f(std::max<size_t>(sizeOfHeaders_, SectionTableOffset() + 40 * all.size()), 0);
  WriteHeaders(f, all.size());
  WriteSections(f, all);
  f.insert(f.end(), trailing_.begin(), trailing_.end());
  if (certificates_ && rvaCount_ > 4) {
    f.resize(Align(static_cast<uint32_t>(f.size()), 8), 0);
    Put32(f, DirectoryOffset(4), static_cast<uint32_t>(f.size()));
    Put32(f, DirectoryOffset(4) + 4, static_cast<uint32_t>(certificates_->size()));
    f.insert(f.end(), certificates_->begin(), certificates_->end());
  }
  return f;
}

std::vector<uint8_t> WinCertificate(const std::vector<uint8_t> &signedData, uint16_t type) {
  std::vector<uint8_t> e(8, 0);
  const uint32_t length = static_cast<uint32_t>(8 + signedData.size());
  // The length leaves out the padding: 5 bytes of data give length 13 in a 16-byte entry.
  Put32(e, 0, length);
  Put16(e, 4, 0x0200);
  Put16(e, 6, type);
  e.insert(e.end(), signedData.begin(), signedData.end());
  e.resize(Align(length, 8), 0);
  return e;
}

std::vector<uint8_t> AuthenticodeDigest(const std::vector<uint8_t> &f, const std::string &algorithm) {
  const EVP_MD *md = EVP_get_digestbyname(algorithm.c_str());
  if (md == nullptr) throw std::invalid_argument(algorithm);
  const uint32_t pe = Get16(f, 0) == 0x5A4D ? Get32(f, 60) : 0;
  const bool pe32 = Get16(f, pe + 24) == 0x10B;
  const uint32_t rvaCount = Get32(f, pe + (pe32 ? 0x74 : 0x84));
  const uint32_t entry = pe + (pe32 ? 0x98 : 0xA8);
  const uint32_t headers = Get32(f, pe + 0x54);
  const uint32_t certSize = rvaCount > 4 ? Get32(f, entry + 4) : 0;
  std::vector<uint8_t> data;
  auto take = [&](size_t from, size_t to) { data.insert(data.end(), f.begin() + from, f.begin() + to); };
  take(0, pe + 0x58);
  if (rvaCount > 4) {
    take(pe + 0x5C, entry);
    take(entry + 8, headers);
  } else {
    take(pe + 0x5C, headers);
  }
  struct S {
    uint32_t pointer, size;
    size_t index;
  };
  std::vector<S> sections;
  const uint16_t count = Get16(f, pe + 6);
  const size_t table = pe + 24 + Get16(f, pe + 20);
  for (size_t i = 0; i < count; ++i)
    sections.push_back({Get32(f, table + 40 * i + 20), Get32(f, table + 40 * i + 16), i});
  std::stable_sort(sections.begin(), sections.end(), [](const S &a, const S &b) { return a.pointer < b.pointer; });
  size_t hashed = headers;
  for (const S &s : sections) {
    if (s.size == 0) continue;
    take(s.pointer, s.pointer + s.size);
    hashed += s.size;
  }
  if (f.size() > hashed + certSize) take(hashed, f.size() - certSize);
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  return out;
}

}  // namespace test_support
