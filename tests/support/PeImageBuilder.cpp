/*
 * Builds PE32 or PE32+ files and computes the Authenticode digest of such a file. Build() writes
 * the headers and section table, fills in the section data, and puts trailing bytes and the
 * certificate table last; WinCertificate() makes an entry for that table. AuthenticodeDigest()
 * reads everything from the finished bytes and shares no state with the builder. Fields are copied
 * in host byte order, which is the file's on a little-endian machine.
 */
#include "support/PeImageBuilder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// The writers do no bounds check: the vector must already cover the field.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
// at() is asked for the last byte of the field, so a field running over the end throws
// std::out_of_range.
uint16_t Get16(const std::vector<uint8_t> &b, size_t at) { uint16_t v; std::memcpy(&v, &b.at(at + 1) - 1, 2); return v; }
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) { uint32_t v; std::memcpy(&v, &b.at(at + 3) - 3, 4); return v; }
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::vector<uint8_t> PeImageBuilder::Build() const {
  // The 16 default directories give 112 + 128 = 240 bytes, or 224 for PE32.
  const uint32_t optionalSize = (pe32_ ? 96 : 112) + 8 * rvaCount_;
  std::vector<uint8_t> f(sizeOfHeaders_, 0);
  Put16(f, 0, 0x5A4D);
  Put32(f, 60, lfanew_);
  const size_t pe = lfanew_;
  // Headers larger than sizeOfHeaders_ still get their room, but the SizeOfHeaders field below
  // keeps the value that was set.
  if (f.size() < pe + 24 + optionalSize + 40 * sections_.size()) f.resize(pe + 24 + optionalSize + 40 * sections_.size());
  Put32(f, pe, 0x00004550);
  Put16(f, pe + 4, machine_);
  Put16(f, pe + 6, static_cast<uint16_t>(sections_.size()));
  Put16(f, pe + 20, static_cast<uint16_t>(optionalSize));
  Put16(f, pe + 22, 0x2022);
  const size_t o = pe + 24;
  Put16(f, o, pe32_ ? 0x10B : 0x20B);
  Put32(f, o + 16, 0x1000);  // entry point
  // PE32 has a 4-byte image base at offset 28, PE32+ an 8-byte one at 24.
  if (pe32_) Put32(f, o + 28, 0x10000000); else Put64(f, o + 24, 0x140000000ull);
  Put32(f, o + 32, 0x1000);  // section alignment
  Put32(f, o + 36, 0x200);   // file alignment
  Put16(f, o + 48, 1);
  Put32(f, o + 60, sizeOfHeaders_);
  Put16(f, o + 68, 11);  // EFI boot service driver
  Put32(f, o + (pe32_ ? 92 : 108), rvaCount_);
  const size_t table = o + optionalSize;
  uint32_t nextFile = Align(sizeOfHeaders_, 0x200);
  uint32_t nextVirtual = 0x1000;
  std::vector<std::pair<uint32_t, const Section *>> placed;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section &s = sections_[i];
    // A given pointer is used unchecked and does not move nextFile, so a test can make sections
    // overlap or lie out of order. Empty sections get pointer 0.
    const uint32_t pointer = s.size == 0 ? 0 : s.pointer.value_or(nextFile);
    const size_t h = table + 40 * i;
    std::memcpy(&f[h], ".data\0\0\0", 8);
    // Replaces the byte after ".data", giving .data0 to .data9; the eleventh section is .data0
    // again.
    f[h + 5] = static_cast<uint8_t>('0' + i % 10);
    Put32(f, h + 8, std::max<uint32_t>(s.size, 1));
    Put32(f, h + 12, nextVirtual);
    Put32(f, h + 16, s.size);
    Put32(f, h + 20, pointer);
    Put32(f, h + 36, 0xC0000040);
    // An empty section counts as one byte, so it still gets a page of its own and virtual
    // addresses stay distinct.
    nextVirtual += Align(std::max<uint32_t>(s.size, 1), 0x1000);
    // A section of 0x210 bytes at 0x400 moves the next free offset to 0x800.
    if (s.size != 0 && !s.pointer) nextFile = pointer + Align(s.size, 0x200);
    if (s.size != 0) placed.push_back({pointer, &s});
  }
  Put32(f, o + 56, nextVirtual);  // SizeOfImage
  // Filled in the order added, so where two sections overlap the later fill wins.
  for (const auto &[pointer, s] : placed) {
    if (f.size() < pointer + s->size) f.resize(pointer + s->size, 0);
    std::fill(f.begin() + pointer, f.begin() + pointer + s->size, s->fill);
  }
  // Pads the last automatically placed section, whose raw size may be unaligned, before the
  // trailing bytes follow.
  if (f.size() < nextFile && !placed.empty()) f.resize(nextFile, 0);
  f.insert(f.end(), trailing_.begin(), trailing_.end());
  // With four directories or fewer there is no entry 4 to name the table, and it is left out
  // entirely.
  if (certificates_ && rvaCount_ > 4) {
    f.resize(Align(static_cast<uint32_t>(f.size()), 8), 0);
    const size_t entry = o + (pe32_ ? 96 : 112) + 32;
    // This directory entry holds a file offset, not an RVA, so the file must be padded to 8 before
    // its size is taken.
    Put32(f, entry, static_cast<uint32_t>(f.size()));
    Put32(f, entry + 4, static_cast<uint32_t>(certificates_->size()));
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
  // Without the MZ mark the PE header is taken to start at offset 0.
  const uint32_t pe = Get16(f, 0) == 0x5A4D ? Get32(f, 60) : 0;
  const bool pe32 = Get16(f, pe + 24) == 0x10B;
  const uint32_t rvaCount = Get32(f, pe + (pe32 ? 0x74 : 0x84));
  // Certificate entry: 24 bytes of PE signature and file header, 96 or 112 fixed bytes, then 4 * 8
  // for the entries before it, so 0x98 or 0xA8.
  const uint32_t entry = pe + (pe32 ? 0x98 : 0xA8);
  const uint32_t headers = Get32(f, pe + 0x54);
  const uint32_t certSize = rvaCount > 4 ? Get32(f, entry + 4) : 0;
  std::vector<uint8_t> data;
  auto take = [&](size_t from, size_t to) { data.insert(data.end(), f.begin() + from, f.begin() + to); };
  // Leaves out the 4-byte checksum at 0x58 and, below, the 8-byte certificate entry, since both
  // change when a file is signed.
  take(0, pe + 0x58);
  if (rvaCount > 4) {
    take(pe + 0x5C, entry);
    take(entry + 8, headers);
  } else {
    take(pe + 0x5C, headers);
  }
  struct S { uint32_t pointer, size; size_t index; };
  std::vector<S> sections;
  const uint16_t count = Get16(f, pe + 6);
  const size_t table = pe + 24 + Get16(f, pe + 20);
  for (size_t i = 0; i < count; ++i) sections.push_back({Get32(f, table + 40 * i + 20), Get32(f, table + 40 * i + 16), i});
  // Data is hashed in file order, which may differ from table order.
  std::stable_sort(sections.begin(), sections.end(), [](const S &a, const S &b) { return a.pointer < b.pointer; });
  // A running count of bytes, not a position: headers of 0x400 and two sections of 0x200 put the
  // start of the remaining data at 0x800.
  size_t hashed = headers;
  for (const S &s : sections) {
    if (s.size == 0) continue;
    take(s.pointer, s.pointer + s.size);
    hashed += s.size;
  }
  // Takes in trailing data and the padding before the certificates, but not the table, which is
  // expected at the end: with hashed 0x800, a 0x910-byte file and a 0x100-byte table, it adds
  // 0x800 to 0x810.
  if (f.size() > hashed + certSize) take(hashed, f.size() - certSize);
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  return out;
}

}  // namespace test_support
