#include "platform/secureboot/SignatureServiceRanges.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/core/ByteView.h"

extern "C" {
#include "uefi/PeImage.h"
}

namespace platform::dxe::authenticode {
namespace {

// Offsets from the PE signature of fields that the PE32 and PE32+ headers
// share: the optional header and its Magic, SizeOfHeaders and CheckSum.
constexpr size_t kOptionalAt = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
constexpr size_t kMagicEnd = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.MajorLinkerVersion);
constexpr size_t kSizeOfHeadersAt = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.SizeOfHeaders);
constexpr size_t kCheckSumAt = offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum);
constexpr size_t kAfterCheckSum = kCheckSumAt + sizeof(UINT32);
static_assert(kSizeOfHeadersAt == offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.SizeOfHeaders));
static_assert(kCheckSumAt == offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.CheckSum));

// Where the two optional-header forms differ: the directory count and the
// Certificate Table entry (directory 4), from the PE signature on.
struct Offsets {
  size_t rvaCount, certificateEntry;
};
template <typename Nt>
constexpr Offsets OffsetsOf() {
  return {offsetof(Nt, OptionalHeader.NumberOfRvaAndSizes),
          offsetof(Nt, OptionalHeader.DataDirectory) +
              EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY)};
}

std::nullopt_t Fail(std::string *why, const std::string &reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<ImageLayout> LayOut(std::span<const uint8_t> file, std::string *why) {
  const ByteView r{file};
  if (!r.Has(0, sizeof(EFI_IMAGE_DOS_HEADER)) || r.At<uint16_t>(0) != EFI_IMAGE_DOS_SIGNATURE)
    return Fail(why, "no MZ header");
  return LayOutAt(file, r.At<EFI_IMAGE_DOS_HEADER>(0).e_lfanew, why);
}

std::optional<ImageLayout> LayOutAt(std::span<const uint8_t> file, uint32_t pe, std::string *why) {
  const ByteView r{file};
  if (!r.Has(pe, kMagicEnd) || r.At<uint32_t>(pe) != EFI_IMAGE_NT_SIGNATURE) return Fail(why, "no PE signature");
  const uint16_t magic = r.At<uint16_t>(pe + kOptionalAt);
  if (magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return Fail(why, "unknown optional header magic");
  const Offsets at = magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC ? OffsetsOf<EFI_IMAGE_NT_HEADERS32>()
                                                                : OffsetsOf<EFI_IMAGE_NT_HEADERS64>();
  const size_t countAt = pe + at.rvaCount;
  const size_t entryAt = pe + at.certificateEntry;
  if (!r.Has(pe, at.rvaCount + sizeof(UINT32))) return Fail(why, "optional header cut short");
  const uint32_t rvaCount = r.At<uint32_t>(countAt);
  const uint32_t headers = r.At<uint32_t>(pe + kSizeOfHeadersAt);
  const bool hasEntry = rvaCount > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  const size_t checkSumEnd = pe + kAfterCheckSum;
  const size_t entryEnd = entryAt + sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (!r.Has(0, headers) || headers < (hasEntry ? entryEnd : checkSumEnd))
    return Fail(why, "SizeOfHeaders outside the file");

  ImageLayout layout;
  layout.ranges.push_back(file.subspan(0, pe + kCheckSumAt));
  if (hasEntry) {
    layout.ranges.push_back(file.subspan(checkSumEnd, entryAt - checkSumEnd));
    layout.ranges.push_back(file.subspan(entryEnd, headers - entryEnd));
    const auto entry = r.At<EFI_IMAGE_DATA_DIRECTORY>(entryAt);
    layout.certificateOffset = entry.VirtualAddress;
    layout.certificateSize = entry.Size;
    if (layout.certificateSize != 0 && !r.Has(layout.certificateOffset, layout.certificateSize))
      return Fail(why, "certificate table outside the file");
  } else {
    layout.ranges.push_back(file.subspan(checkSumEnd, headers - checkSumEnd));
  }

  struct Section {
    uint32_t pointer, size;
  };
  const auto coff = r.At<EFI_IMAGE_FILE_HEADER>(pe + offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader));
  const uint16_t count = coff.NumberOfSections;
  const size_t table = pe + kOptionalAt + coff.SizeOfOptionalHeader;
  if (!r.Has(table, static_cast<uint64_t>(count) * sizeof(EFI_IMAGE_SECTION_HEADER)))
    return Fail(why, "section table outside the file");
  std::vector<Section> sections;
  for (size_t i = 0; i < count; ++i) {
    const auto header = r.At<EFI_IMAGE_SECTION_HEADER>(table + sizeof(EFI_IMAGE_SECTION_HEADER) * i);
    sections.push_back({header.PointerToRawData, header.SizeOfRawData});
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section &a, const Section &b) { return a.pointer < b.pointer; });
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
  const ByteView r{file};
  uint64_t at = layout.certificateOffset;
  const uint64_t end = static_cast<uint64_t>(layout.certificateOffset) + layout.certificateSize;
  constexpr size_t kHeader = sizeof(WIN_CERTIFICATE);
  while (layout.certificateSize != 0 && at + kHeader <= end && r.Has(at, kHeader)) {
    const auto header = r.At<WIN_CERTIFICATE>(at);
    CertificateEntry e{static_cast<uint32_t>(at), header.dwLength, header.wRevision, header.wCertificateType, {}};
    if (e.length < kHeader || at + e.length > end) break;
    if (e.type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) e.signedData = file.subspan(at + kHeader, e.length - kHeader);
    entries.push_back(e);
    at += (static_cast<uint64_t>(e.length) + 7) & ~uint64_t{7};
  }
  return entries;
}

}  // namespace platform::dxe::authenticode
