#include "platform/secureboot/SignatureServiceRanges.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace platform::dxe::authenticode {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kSecurityDirectory = 4;
constexpr size_t kSectionHeader = 40;

struct Reader {
  std::span<const uint8_t> file;
  bool Has(uint64_t at, uint64_t size) const { return at <= file.size() && size <= file.size() - at; }
  template <typename T>
  T Get(size_t at) const {
    T v;
    std::memcpy(&v, file.data() + at, sizeof v);
    return v;
  }
};

std::nullopt_t Fail(std::string *why, const std::string &reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<ImageLayout> LayOut(std::span<const uint8_t> file, std::string *why) {
  const Reader r{file};
  if (!r.Has(0, 64) || r.Get<uint16_t>(0) != kDosMagic) return Fail(why, "no MZ header");
  return LayOutAt(file, r.Get<uint32_t>(60), why);
}

std::optional<ImageLayout> LayOutAt(std::span<const uint8_t> file, uint32_t pe, std::string *why) {
  const Reader r{file};
  if (!r.Has(pe, 24 + 2) || r.Get<uint32_t>(pe) != kPeSignature) return Fail(why, "no PE signature");
  const uint16_t magic = r.Get<uint16_t>(pe + 24);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return Fail(why, "unknown optional header magic");
  const bool pe32 = magic == kPe32Magic;
  const size_t countAt = pe + (pe32 ? 0x74 : 0x84);
  const size_t entryAt = pe + (pe32 ? 0x98 : 0xA8);
  if (!r.Has(pe, countAt - pe + 4)) return Fail(why, "optional header cut short");
  const uint32_t rvaCount = r.Get<uint32_t>(countAt);
  const uint32_t headers = r.Get<uint32_t>(pe + 0x54);
  const bool hasEntry = rvaCount > kSecurityDirectory;
  if (!r.Has(0, headers) || headers < (hasEntry ? entryAt + 8 : pe + 0x5C)) return Fail(why, "SizeOfHeaders outside the file");

  ImageLayout layout;
  layout.ranges.push_back(file.subspan(0, pe + 0x58));
  if (hasEntry) {
    layout.ranges.push_back(file.subspan(pe + 0x5C, entryAt - (pe + 0x5C)));
    layout.ranges.push_back(file.subspan(entryAt + 8, headers - (entryAt + 8)));
    layout.certificateOffset = r.Get<uint32_t>(entryAt);
    layout.certificateSize = r.Get<uint32_t>(entryAt + 4);
    if (layout.certificateSize != 0 && !r.Has(layout.certificateOffset, layout.certificateSize))
      return Fail(why, "certificate table outside the file");
  } else {
    layout.ranges.push_back(file.subspan(pe + 0x5C, headers - (pe + 0x5C)));
  }

  struct Section {
    uint32_t pointer, size;
  };
  const uint16_t count = r.Get<uint16_t>(pe + 6);
  const size_t table = pe + 24 + r.Get<uint16_t>(pe + 20);
  if (!r.Has(table, static_cast<uint64_t>(count) * kSectionHeader)) return Fail(why, "section table outside the file");
  std::vector<Section> sections;
  for (size_t i = 0; i < count; ++i)
    sections.push_back({r.Get<uint32_t>(table + kSectionHeader * i + 20), r.Get<uint32_t>(table + kSectionHeader * i + 16)});
  std::stable_sort(sections.begin(), sections.end(), [](const Section &a, const Section &b) { return a.pointer < b.pointer; });
  uint64_t hashed = headers;
  for (const Section &s : sections) {
    if (s.size == 0) continue;
    if (!r.Has(s.pointer, s.size)) return Fail(why, "a section outside the file");
    layout.ranges.push_back(file.subspan(s.pointer, s.size));
    hashed += s.size;
  }
  layout.hashedEnd = hashed;
  const uint64_t end = file.size() - static_cast<uint64_t>(layout.certificateSize);
  if (end > hashed) layout.ranges.push_back(file.subspan(hashed, end - hashed));
  return layout;
}

std::vector<uint8_t> RangesDigest(const std::vector<Range> &ranges, const std::string &algorithm) {
  const EVP_MD *md = EVP_get_digestbyname(algorithm.c_str());
  if (md == nullptr) return {};
  std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (const Range &range : ranges) ok = ok && EVP_DigestUpdate(ctx, range.data(), range.size()) == 1;
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) out.clear();
  return out;
}

std::vector<CertificateEntry> CertificateEntries(std::span<const uint8_t> file, const ImageLayout &layout) {
  std::vector<CertificateEntry> entries;
  const Reader r{file};
  uint64_t at = layout.certificateOffset;
  const uint64_t end = static_cast<uint64_t>(layout.certificateOffset) + layout.certificateSize;
  while (layout.certificateSize != 0 && at + 8 <= end && r.Has(at, 8)) {
    CertificateEntry e{static_cast<uint32_t>(at), r.Get<uint32_t>(at), r.Get<uint16_t>(at + 4), r.Get<uint16_t>(at + 6), {}};
    if (e.length < 8 || at + e.length > end) break;
    if (e.type == 0x0002) e.signedData = file.subspan(at + 8, e.length - 8);
    entries.push_back(e);
    at += (static_cast<uint64_t>(e.length) + 7) & ~uint64_t{7};
  }
  return entries;
}

}  // namespace platform::dxe::authenticode
