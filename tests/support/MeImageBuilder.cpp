#include "support/MeImageBuilder.h"

#include <cstring>
#include <random>
#include <stdexcept>

extern "C" {
#include "board/MeImage.h"
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}
#include "board/BoardFixture.h"
#include "platform/board/MePartitionCheck.h"
#include "platform/core/Crc32.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/Packer.h"
#include "platform/updateimage/SignedArea.h"
#include "platform/updateimage/UefiCompress.h"

namespace fwtest {

namespace pb = platform::board;
namespace ui = platform::updateimage;

namespace {

constexpr uint32_t kDirHeader = 16;
constexpr uint32_t kManifestAt = kDirHeader + sizeof(ME_CPD_ENTRY);  // one entry
constexpr uint32_t kManifestBytes = sizeof(ME_MANIFEST_HEADER) + sizeof(ME_PARTITION_INFO_EXTENSION);

template <typename T>
void Put(std::vector<uint8_t> &out, size_t at, const T &value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

void Put24(uint8_t *size, uint32_t value) {
  size[0] = static_cast<uint8_t>(value);
  size[1] = static_cast<uint8_t>(value >> 8);
  size[2] = static_cast<uint8_t>(value >> 16);
}

}  // namespace

MeImageSpec MeSpecAt(const pb::MeVersion &version) {
  MeImageSpec spec;
  for (const auto &p : pb::MeState::Default().partitions) spec.partitions.push_back({p.name, version, p.variantKey});
  return spec;
}

std::vector<uint8_t> BuildMePartition(const MePartitionSpec &spec) {
  const uint32_t length = kManifestAt + kManifestBytes + spec.bodySize;
  std::vector<uint8_t> out(length, 0);
  const uint32_t name = pb::FourCc(spec.name);
  ME_CPD_HEADER dir{};
  dir.Signature = ME_CPD_SIGNATURE;
  dir.NumEntries = 1;
  dir.HeaderLength = kDirHeader;
  dir.PartitionName = name;
  Put(out, 0, dir);
  ME_CPD_ENTRY entry{};
  entry.Name[0] = name;
  entry.Name[1] = ME_MANIFEST_SUFFIX;
  entry.Offset = kManifestAt;
  Put(out, kDirHeader, entry);
  ME_MANIFEST_HEADER mn{};
  mn.HeaderLength = sizeof(ME_MANIFEST_HEADER) / 4;
  mn.Size = kManifestBytes / 4;
  mn.Signature = ME_MN2_SIGNATURE;
  mn.Vendor = spec.vendor;
  mn.Major = spec.version[0];
  mn.Minor = spec.version[1];
  mn.Hotfix = spec.version[2];
  mn.Build = spec.version[3];
  ME_PARTITION_INFO_EXTENSION ext{};
  ext.Type = ME_EXT_PARTITION_INFO;
  ext.Length = sizeof ext;
  ext.PartitionName = name;
  ext.PartitionLength = length;
  ext.VariantKey = spec.variantKey;
  Put(out, kManifestAt + sizeof mn, ext);
  std::mt19937 random(name ^ spec.variantKey);
  for (uint32_t i = kManifestAt + kManifestBytes; i < length; ++i) out[i] = static_cast<uint8_t>(random());
  Put(out, kManifestAt, mn);
  mn.PartitionCrc = pb::PartitionCrc(out, kManifestAt);
  Put(out, kManifestAt, mn);
  return out;
}

std::vector<uint8_t> BuildMeImage(const MeImageSpec &spec) {
  const uint32_t entries = std::max<uint32_t>(spec.tableEntries, static_cast<uint32_t>(spec.partitions.size()));
  uint32_t cursor = (16 + 32 + 32 * entries + 0xFF) & ~0xFFu;
  std::vector<uint8_t> out(cursor, 0xFF);
  ME_FPT_HEADER fpt{};
  fpt.Signature = ME_FPT_SIGNATURE;
  fpt.NumEntries = entries;
  Put(out, ME_FPT_HEADER_OFFSET, fpt);
  for (uint32_t i = 0; i < entries; ++i) {
    ME_FPT_ENTRY e{};
    if (i < spec.partitions.size()) {
      std::vector<uint8_t> part = BuildMePartition(spec.partitions[i]);
      e.Name = pb::FourCc(spec.partitions[i].name);
      e.Offset = static_cast<uint32_t>(out.size());
      e.Length = static_cast<uint32_t>(part.size());
      out.insert(out.end(), part.begin(), part.end());
    }
    Put(out, ME_FPT_HEADER_OFFSET + sizeof fpt + i * sizeof e, e);
  }
  for (const auto &extra : spec.extraVariants) {
    std::vector<uint8_t> part = BuildMePartition(extra);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<uint8_t> Section(uint8_t type, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out(4);
  Put24(out.data(), static_cast<uint32_t>(body.size() + 4));
  out[3] = type;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t type, const std::vector<uint8_t> &body) {
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  Put24(header.Size, static_cast<uint32_t>(sizeof header + body.size()));
  uint8_t sum = 0;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&header);
  for (size_t i = 0; i < sizeof header; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  header.IntegrityCheck[0] = static_cast<uint8_t>(0x100 - sum);
  header.IntegrityCheck[1] = 0xAA;
  header.State = 0xF8;
  std::vector<uint8_t> out(sizeof header);
  std::memcpy(out.data(), &header, sizeof header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildMeFile(const std::vector<uint8_t> &payload, MeFileForm form) {
  switch (form) {
    case MeFileForm::RawFile: return BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_RAW, payload);
    case MeFileForm::RawSection:
      return BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, payload));
    case MeFileForm::Compressed: {
      const std::vector<uint8_t> inner = Section(EFI_SECTION_RAW, payload);
      const std::vector<uint8_t> packed = ui::UefiCompress(inner);
      std::vector<uint8_t> body(5);
      Put(body, 0, static_cast<uint32_t>(inner.size()));
      body[4] = EFI_STANDARD_COMPRESSION;
      body.insert(body.end(), packed.begin(), packed.end());
      return BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_COMPRESSION, body));
    }
    case MeFileForm::Guided: {
      const std::vector<uint8_t> inner = Section(EFI_SECTION_RAW, payload);
      std::vector<uint8_t> body(sizeof(EFI_CRC32_GUIDED_SECTION) - 4);
      Put(body, 0, gEfiCrc32GuidedSectionExtractionGuid);
      Put(body, 16, static_cast<uint16_t>(sizeof(EFI_CRC32_GUIDED_SECTION)));
      Put(body, 18, static_cast<uint16_t>(EFI_GUIDED_SECTION_AUTH_STATUS_VALID));
      Put(body, 20, platform::Crc32(inner.data(), inner.size()));
      body.insert(body.end(), inner.begin(), inner.end());
      return BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_GUID_DEFINED, body));
    }
  }
  throw std::logic_error("unknown ME file form");
}

std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, uint32_t volumeSize) {
  std::vector<uint8_t> out(volumeSize, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  header.FvLength = volumeSize;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = 0x0004FEFF;
  header.HeaderLength = sizeof header + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {volumeSize / 0x1000, 0x1000};
  std::memset(out.data(), 0, header.HeaderLength);
  Put(out, 0, header);
  size_t at = header.HeaderLength;
  for (const auto &file : files) {
    at = (at + 7) & ~size_t{7};
    if (at + file.size() > out.size()) throw std::length_error("files do not fit the volume");
    std::memcpy(out.data() + at, file.data(), file.size());
    at += file.size();
  }
  return out;
}

std::vector<uint8_t> LargeImageWithMeArea(const std::vector<uint8_t> &area) {
  static const std::vector<uint8_t> base = [] {
    std::vector<uint8_t> flash(ui::kFlashSize);
    std::mt19937 random(20261104);
    for (auto &b : flash) b = static_cast<uint8_t>(random() % 255);
    ui::PackOptions options;
    options.large = true;
    return ui::Pack(flash, boardtest::BoardKey(), options);
  }();
  std::vector<uint8_t> image = base;
  const uint32_t areaEnd = ui::CapsuleOffset(ui::kLargeSignedArea);
  if (area.size() > areaEnd - ME_VOLUME_OFFSET) throw std::length_error("ME area too large");
  std::memset(image.data() + ME_VOLUME_OFFSET, 0xFF, areaEnd - ME_VOLUME_OFFSET);
  std::memcpy(image.data() + ME_VOLUME_OFFSET, area.data(), area.size());
  ui::SignSignedArea(std::span<uint8_t>(image.data(), ui::kLargeSignedArea), boardtest::BoardKey());
  return image;
}

}  // namespace fwtest
