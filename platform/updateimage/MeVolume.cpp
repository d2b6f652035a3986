#include "platform/updateimage/MeVolume.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}
#include "platform/core/Crc32.h"
#include "platform/updateimage/UefiCompress.h"

namespace platform::updateimage {

namespace {

constexpr uint32_t kFvBlock = 0x1000;
// Header with one block-map entry and the terminating {0, 0}.
constexpr uint16_t kFvHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr uint32_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
// Largest size a 24-bit file or section size field holds (all ones means "extended").
constexpr uint32_t kMaxFileSize = 0xFFFFFF;
// BuildVolume uses this minus one as a bit mask, so it must stay a power of two.
constexpr uint32_t kFfsAlignment = 8;
// Header construction, header valid and data valid, in erase polarity 1.
constexpr uint8_t kFileStateValid = 0xF8;
// File checksum value when the file carries none.
constexpr uint8_t kNoFileChecksum = 0xAA;
// Read/write/lock capabilities and status set, erase polarity 1, 16-byte alignment.
constexpr uint32_t kFvAttributes = 0x0004FEFF;

// Little-endian, low byte first: 0x012345 is stored as 45 23 01. Bits above 24 are dropped, so
// callers check the limit first.
void Put24(uint8_t *size, uint32_t value) {
  size[0] = static_cast<uint8_t>(value);
  size[1] = static_cast<uint8_t>(value >> 8);
  size[2] = static_cast<uint8_t>(value >> 16);
}

// Copies the object's bytes as they lie in memory. The caller must already have sized out to hold
// at + sizeof value bytes.
template <typename T>
void Put(std::vector<uint8_t> &out, size_t at, const T &value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Header bytes are laid down twice: first with Checksum 0 to take the sum, then with the value
// that brings the 16-bit sum to 0. A sum of 0x1234, for example, gives a Checksum of 0xEDCC.
std::vector<uint8_t> VolumeHeader(uint32_t blocks) {
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  header.FvLength = uint64_t{blocks} * kFvBlock;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = kFvAttributes;
  header.HeaderLength = kFvHeaderLength;
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {blocks, kFvBlock};
  std::vector<uint8_t> bytes(kFvHeaderLength, 0);  // the terminating entry stays {0, 0}
  Put(bytes, 0, header);
  header.Checksum = static_cast<uint16_t>(0x10000 - Sum16(bytes.data(), bytes.size()));
  Put(bytes, 0, header);
  return bytes;
}

}  // namespace

// Adds little-endian words modulo 0x10000: bytes 01 02 03 04 give 0x0201 + 0x0403 = 0x0604. A last
// odd byte is not counted, so size should be even.
uint16_t Sum16(const uint8_t *data, size_t size) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum = static_cast<uint16_t>(sum + (data[i] | (data[i + 1] << 8)));
  return sum;
}

uint8_t Sum8(const uint8_t *data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

std::vector<uint8_t> Section(uint8_t type, Bytes body) {
  if (body.size() + kSectionHeaderSize >= kMaxFileSize)
    throw std::length_error("section body too large for a 24-bit size");
  std::vector<uint8_t> out(kSectionHeaderSize);
  Put24(out.data(), static_cast<uint32_t>(body.size() + kSectionHeaderSize));
  out[3] = type;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t type, Bytes body) {
  // The limit is exclusive: the largest file is 0xFFFFFE bytes with its 24-byte header, the same
  // bound MeVolumeCapacity uses.
  if (body.size() + kFileHeaderSize >= kMaxFileSize) throw std::length_error("file body too large for a 24-bit size");
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  Put24(header.Size, static_cast<uint32_t>(kFileHeaderSize + body.size()));
  // The header checksum is taken with State and the file checksum at 0.
  header.IntegrityCheck[0] =
      static_cast<uint8_t>(0x100 - Sum8(reinterpret_cast<const uint8_t *>(&header), sizeof header));
  // These two fields are set only after the header checksum is taken; setting them earlier would
  // change the sum.
  header.IntegrityCheck[1] = kNoFileChecksum;
  header.State = kFileStateValid;
  std::vector<uint8_t> out(kFileHeaderSize);
  Put(out, 0, header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildMeFile(Bytes payload, MeFileForm form, const EFI_GUID &name) {
  switch (form) {
    case MeFileForm::RawFile: return BuildFfsFile(name, EFI_FV_FILETYPE_RAW, payload);
    case MeFileForm::RawSection: return BuildFfsFile(name, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, payload));
    case MeFileForm::Compressed: {
      const std::vector<uint8_t> inner = Section(EFI_SECTION_RAW, payload);
      const std::vector<uint8_t> packed = UefiCompress(inner);
      // The format has no stored blocks: a stream that would not make the
      // section smaller is left out, and the raw section goes in alone.
      if (sizeof(EFI_COMPRESSION_SECTION) + packed.size() >= inner.size()) {
        return BuildMeFile(payload, MeFileForm::RawSection, name);
      }
      std::vector<uint8_t> body(sizeof(EFI_COMPRESSION_SECTION) - kSectionHeaderSize);
      Put(body, 0, static_cast<uint32_t>(inner.size()));
      body[4] = EFI_STANDARD_COMPRESSION;
      body.insert(body.end(), packed.begin(), packed.end());
      return BuildFfsFile(name, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_COMPRESSION, body));
    }
    case MeFileForm::Guided: {
      const std::vector<uint8_t> inner = Section(EFI_SECTION_RAW, payload);
      EFI_CRC32_GUIDED_SECTION crc{};
      crc.GuidedSectionHeader.SectionDefinitionGuid = gEfiCrc32GuidedSectionExtractionGuid;
      crc.GuidedSectionHeader.DataOffset = sizeof(EFI_CRC32_GUIDED_SECTION);
      crc.GuidedSectionHeader.Attributes = EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
      crc.Crc32 = Crc32(inner.data(), inner.size());
      std::vector<uint8_t> body(sizeof crc);
      Put(body, 0, crc);
      body.erase(body.begin(), body.begin() + kSectionHeaderSize);  // Section() writes the common header
      body.insert(body.end(), inner.begin(), inner.end());
      return BuildFfsFile(name, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_GUID_DEFINED, body));
    }
  }
  throw std::logic_error("unknown ME file form");
}

std::vector<uint8_t> BuildVolume(const std::vector<std::vector<uint8_t>> &files, uint32_t volumeSize) {
  if (volumeSize % kFvBlock != 0 || volumeSize < kFvBlock)
    throw std::invalid_argument("a volume is whole 4 KiB blocks");
  std::vector<uint8_t> out(volumeSize, 0xFF);
  const std::vector<uint8_t> header = VolumeHeader(volumeSize / kFvBlock);
  std::memcpy(out.data(), header.data(), header.size());
  size_t at = header.size();
  for (const auto &file : files) {
    at = (at + kFfsAlignment - 1) & ~size_t{kFfsAlignment - 1};
    if (at + file.size() > out.size()) throw std::length_error("the files do not fit the volume");
    std::memcpy(out.data() + at, file.data(), file.size());
    at += file.size();
  }
  return out;
}

uint64_t MeVolumeCapacity(uint64_t areaSize) {
  // Whole blocks only: an area of 0x2800 bytes gives a volume of 0x2000, leaving 8192 - 72 - 24 =
  // 8096 bytes for the payload.
  uint64_t volume = areaSize / kFvBlock * kFvBlock;
  // Without this test the unsigned subtraction below would wrap for an area under one block.
  if (volume < kFvHeaderLength + kFileHeaderSize) return 0;
  uint64_t room = volume - kFvHeaderLength - kFileHeaderSize;
  // A 24-bit size of all ones reads as erased space, so the file stays below it.
  const uint64_t largest = kMaxFileSize - 1 - kFileHeaderSize;
  return room < largest ? room : largest;
}

void WriteMeVolume(std::span<uint8_t> area, Bytes payload, MeFileForm form) {
  const uint32_t blocks = static_cast<uint32_t>(area.size() / kFvBlock);
  if (blocks == 0) throw std::length_error("the ME area holds no volume block");
  std::vector<std::vector<uint8_t>> files;
  if (!payload.empty()) {
    if (form == MeFileForm::RawFile && payload.size() > MeVolumeCapacity(area.size())) {
      throw std::length_error("ME payload does not fit the ME area");
    }
    files.push_back(BuildMeFile(payload, form));
    // A sectioned or compressed file has a known size only once built, so it is measured here. The
    // volume header is a multiple of 8 bytes long, so no padding comes before the file.
    if (kFvHeaderLength + files.back().size() > uint64_t{blocks} * kFvBlock) {
      throw std::length_error("ME file does not fit the ME area");
    }
  }
  const std::vector<uint8_t> volume = BuildVolume(files, blocks * kFvBlock);
  std::memcpy(area.data(), volume.data(), volume.size());
}

}  // namespace platform::updateimage
