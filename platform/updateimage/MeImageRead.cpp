#include "platform/updateimage/MeImageRead.h"

#include <cstring>

#include <algorithm>

extern "C" {
#include "board/MeImage.h"
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}
#include "platform/core/Crc32.h"
#include "platform/updateimage/MeImageBuild.h"
#include "platform/updateimage/UefiCompress.h"

namespace platform::updateimage {

namespace {

// No ME region is larger; keeps a hostile length from asking for gigabytes.
constexpr uint32_t kMaxPayload = 32u << 20;
constexpr uint32_t kAllOnes24 = 0xFFFFFF;
// The firmware's volume scan steps this far outside volumes; files lie on
// 8-byte boundaries.
constexpr uint64_t kScanStep = 16;
constexpr uint64_t kFileAlignment = 8;

template <typename T>
T At(std::span<const uint8_t> data, uint64_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

// The file named name among the files of the volume at the start of area,
// searched over length bytes (area holds at least a volume header); its
// offset in area.
std::optional<uint64_t> SearchVolume(std::span<const uint8_t> area, uint64_t length, const EFI_GUID &name) {
  const auto volume = At<EFI_FIRMWARE_VOLUME_HEADER>(area, 0);
  for (uint64_t at = volume.HeaderLength; at + sizeof(EFI_FFS_FILE_HEADER) <= length;) {
    const auto file = At<EFI_FFS_FILE_HEADER>(area, at);
    const uint32_t size = FfsSize24(file.Size);
    if (size == 0 || size == kAllOnes24) return std::nullopt;  // erased space
    // A file that reaches past its volume ends the search.
    if (size < sizeof file || at + size > length) return std::nullopt;
    if (std::memcmp(&file.Name, &name, sizeof name) == 0) return at;
    at = (at + size + kFileAlignment - 1) & ~(kFileAlignment - 1);
  }
  return std::nullopt;
}

struct SectionView {
  uint8_t type = 0;
  uint32_t headerSize = 0;         // 4, or 8 with the extended size
  std::span<const uint8_t> whole;  // header included
};

// The section at the start of data, or why there is none.
std::string FirstSection(std::span<const uint8_t> data, SectionView &out) {
  if (data.size() < sizeof(EFI_COMMON_SECTION_HEADER)) return "the data ends inside a section header";
  const auto common = At<EFI_COMMON_SECTION_HEADER>(data, 0);
  uint64_t size = FfsSize24(common.Size);
  out.headerSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (size == kAllOnes24) {
    if (data.size() < sizeof(EFI_COMMON_SECTION_HEADER2)) return "the data ends inside a section header";
    size = At<EFI_COMMON_SECTION_HEADER2>(data, 0).ExtendedSize;
    out.headerSize = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  if (size < out.headerSize || size > data.size()) return "the section size runs past its file";
  out.type = common.Type;
  out.whole = data.first(size);
  return "";
}

// The body of the raw section at the start of data (what the packer wraps).
std::string InnerRaw(std::span<const uint8_t> data, std::vector<uint8_t> &out) {
  SectionView inner;
  if (std::string problem = FirstSection(data, inner); !problem.empty()) return "inner " + problem;
  if (inner.type != EFI_SECTION_RAW) return "the inner section is not raw";
  const auto body = inner.whole.subspan(inner.headerSize);
  out.assign(body.begin(), body.end());
  return "";
}

std::string Decompress(const SectionView &s, std::vector<uint8_t> &out) {
  const uint32_t header = s.headerSize + 5;  // UncompressedLength, CompressionType
  if (s.whole.size() < header) return "the compression section ends inside its header";
  const uint32_t length = At<uint32_t>(s.whole, s.headerSize);
  const uint8_t type = s.whole[s.headerSize + 4];
  const auto packed = s.whole.subspan(header);
  if (length > kMaxPayload) return "the compression section claims " + std::to_string(length) + " bytes";
  if (type == EFI_NOT_COMPRESSED) {
    if (packed.size() != length) return "the uncompressed section's length does not match";
    return InnerRaw(packed, out);
  }
  if (type != EFI_STANDARD_COMPRESSION) return "compression type " + std::to_string(type) + " is not the standard one";
  const auto info = UefiCompressedHeader(packed);
  if (!info) return "the compressed stream's header is damaged";
  if (info->originalSize != length) return "the compressed stream's size does not match the section";
  std::vector<uint8_t> plain(length);
  if (std::string problem = UefiDecompress(packed, plain); !problem.empty()) return "decompression failed: " + problem;
  return InnerRaw(plain, out);
}

std::string Guided(const SectionView &s, std::vector<uint8_t> &out) {
  const uint32_t header = s.headerSize + 20;  // GUID, DataOffset, Attributes
  if (s.whole.size() < header + sizeof(uint32_t)) return "the GUID-defined section ends inside its header";
  EFI_GUID guid;
  std::memcpy(&guid, s.whole.data() + s.headerSize, sizeof guid);
  if (std::memcmp(&guid, &gEfiCrc32GuidedSectionExtractionGuid, sizeof guid) != 0) {
    return "the GUID-defined section is not CRC32";
  }
  const uint16_t dataOffset = At<uint16_t>(s.whole, s.headerSize + 16);
  if (dataOffset < header + sizeof(uint32_t) || dataOffset > s.whole.size())
    return "the CRC32 section's data offset is bad";
  const auto data = s.whole.subspan(dataOffset);
  if (Crc32(data.data(), data.size()) != At<uint32_t>(s.whole, header)) return "the CRC32 section's CRC does not match";
  return InnerRaw(data, out);
}

std::string ReadPartition(std::span<const uint8_t> data, MeImagePartition &out) {
  if (data.size() < sizeof(ME_CPD_HEADER)) return "ends inside its directory header";
  const auto dir = At<ME_CPD_HEADER>(data, 0);
  if (dir.Signature != ME_CPD_SIGNATURE) return "no $CPD directory";
  out.name = dir.PartitionName;
  if (dir.NumEntries == 0 || dir.NumEntries > ME_CPD_MAX_ENTRIES) return "bad directory entry count";
  if (uint64_t{dir.HeaderLength} + uint64_t{dir.NumEntries} * sizeof(ME_CPD_ENTRY) > data.size()) {
    return "directory runs past the partition";
  }
  uint64_t manifest = 0;
  bool found = false;
  for (uint32_t i = 0; i < dir.NumEntries && !found; ++i) {
    const auto e = At<ME_CPD_ENTRY>(data, dir.HeaderLength + uint64_t{i} * sizeof(ME_CPD_ENTRY));
    found = e.Name[0] == dir.PartitionName && e.Name[1] == ME_MANIFEST_SUFFIX && e.Name[2] == 0;
    manifest = e.Offset & ME_CPD_OFFSET_MASK;
  }
  if (!found) return "no manifest entry";
  if (manifest + sizeof(ME_MANIFEST_HEADER) > data.size()) return "manifest runs past the partition";
  const auto mn = At<ME_MANIFEST_HEADER>(data, manifest);
  if (mn.Signature != ME_MN2_SIGNATURE) return "no $MN2 manifest";
  out.version = {mn.Major, mn.Minor, mn.Hotfix, mn.Build};
  const uint64_t end = manifest + uint64_t{mn.Size} * 4;
  if (mn.Size < ME_MANIFEST_MIN_WORDS || mn.Size > ME_MANIFEST_MAX_WORDS || mn.HeaderLength >= mn.Size ||
      end > data.size()) {
    return "bad manifest size";
  }
  for (uint64_t pos = manifest + uint64_t{mn.HeaderLength} * 4; end - pos >= sizeof(ME_MANIFEST_EXTENSION);) {
    const auto ext = At<ME_MANIFEST_EXTENSION>(data, pos);
    if (ext.Length < sizeof(ME_MANIFEST_EXTENSION) || ext.Length > end - pos) return "bad manifest extension";
    if (ext.Type == ME_EXT_PARTITION_INFO) {
      if (ext.Length < sizeof(ME_PARTITION_INFO_EXTENSION)) return "short extension 22";
      out.variantKey = At<ME_PARTITION_INFO_EXTENSION>(data, pos).VariantKey;
      return "";
    }
    pos += ext.Length;
  }
  return "no extension 22";
}

std::string Named(uint32_t code, const std::string &problem) {
  return "partition " + MeFourCcText(code) + ": " + problem;
}

}  // namespace

std::optional<uint64_t> FindMeFile(std::span<const uint8_t> area, const EFI_GUID &name) {
  if (area.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return std::nullopt;
  const uint64_t length =
      std::min<uint64_t>(static_cast<uint32_t>(At<EFI_FIRMWARE_VOLUME_HEADER>(area, 0).FvLength), area.size());
  for (uint64_t at = 0; at + kScanStep < length;) {
    const uint64_t left = length - at;
    if (left < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
        std::memcmp(area.data() + at + kScanStep, &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID)) != 0) {
      at += kScanStep;
      continue;
    }
    const uint64_t volumeLength = static_cast<uint32_t>(At<EFI_FIRMWARE_VOLUME_HEADER>(area, at).FvLength);
    if (auto file = SearchVolume(area.subspan(at, left), std::min(volumeLength, left), name)) return at + *file;
    // A volume too short to step over would hold the scan in place.
    at += std::max(volumeLength, kScanStep);
  }
  return std::nullopt;
}

MeFilePayload ReadMeFilePayload(std::span<const uint8_t> file) {
  MeFilePayload out;
  if (file.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    out.problem = "the ME file ends inside its header";
    return out;
  }
  const auto header = At<EFI_FFS_FILE_HEADER>(file, 0);
  const uint32_t size = FfsSize24(header.Size);
  if (size < sizeof header || size > file.size()) {
    out.problem = "the ME file's size runs past the volume";
    return out;
  }
  const auto body = file.subspan(sizeof header, size - sizeof header);
  if (header.Type == EFI_FV_FILETYPE_RAW) {
    out.section = "none";
    out.bytes.assign(body.begin(), body.end());
    return out;
  }
  if (header.Type != EFI_FV_FILETYPE_FREEFORM) {
    out.problem = "the ME file is neither raw nor freeform";
    return out;
  }
  SectionView s;
  if (std::string problem = FirstSection(body, s); !problem.empty()) {
    out.problem = problem;
    return out;
  }
  switch (s.type) {
    case EFI_SECTION_RAW: {
      out.section = "raw";
      const auto raw = s.whole.subspan(s.headerSize);
      out.bytes.assign(raw.begin(), raw.end());
      break;
    }
    case EFI_SECTION_COMPRESSION:
      out.section = "compressed";
      out.problem = Decompress(s, out.bytes);
      break;
    case EFI_SECTION_GUID_DEFINED:
      out.section = "guided";
      out.problem = Guided(s, out.bytes);
      break;
    default: out.problem = "the ME file's first section is of type " + std::to_string(s.type);
  }
  if (!out.problem.empty()) out.bytes.clear();
  return out;
}

MeImageContents ReadMeImage(std::span<const uint8_t> image) {
  MeImageContents out;
  const bool table = image.size() >= ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) &&
                     At<uint32_t>(image, ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE;
  if (!table) {
    if (image.size() < 4 || At<uint32_t>(image, 0) != ME_CPD_SIGNATURE) {
      out.problem = "no $FPT table or $CPD directory";
      return out;
    }
    MeImagePartition p;
    if (std::string problem = ReadPartition(image, p); !problem.empty())
      out.problem = Named(p.name, problem);
    else
      out.partitions.push_back(p);
    return out;
  }
  const auto fpt = At<ME_FPT_HEADER>(image, ME_FPT_HEADER_OFFSET);
  if (fpt.NumEntries > ME_FPT_MAX_ENTRIES) {
    out.problem = "the $FPT table lists " + std::to_string(fpt.NumEntries) + " entries";
    return out;
  }
  const uint64_t first = ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER);
  if (first + uint64_t{fpt.NumEntries} * sizeof(ME_FPT_ENTRY) > image.size()) {
    out.problem = "the $FPT table runs past the image";
    return out;
  }
  for (uint32_t i = 0; i < fpt.NumEntries; ++i) {
    const auto e = At<ME_FPT_ENTRY>(image, first + uint64_t{i} * sizeof(ME_FPT_ENTRY));
    if (e.Length == 0) continue;
    if (uint64_t{e.Offset} + e.Length > image.size()) {
      out.problem = Named(e.Name, "runs past the image");
      return out;
    }
    MeImagePartition p;
    if (std::string problem = ReadPartition(image.subspan(e.Offset, e.Length), p); !problem.empty()) {
      out.problem = Named(e.Name, problem);
      return out;
    }
    if (p.name != e.Name) {
      out.problem = Named(e.Name, "its directory names another partition");
      return out;
    }
    out.partitions.push_back(p);
  }
  if (out.partitions.empty()) out.problem = "the $FPT table lists no partition";
  return out;
}

}  // namespace platform::updateimage
