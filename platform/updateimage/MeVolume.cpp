#include "platform/updateimage/MeVolume.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace platform::updateimage {

namespace {

constexpr uint32_t kFvBlock = 0x1000;
// Header with one block-map entry and the terminating {0, 0}.
constexpr uint16_t kFvHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kMaxFileSize = 0xFFFFFF;
constexpr uint8_t kFileTypeRaw = 0x01;
// Header construction, header valid and data valid, in erase polarity 1.
constexpr uint8_t kFileStateValid = 0xF8;
// File checksum value when the file carries none.
constexpr uint8_t kNoFileChecksum = 0xAA;
// Read/write/lock capabilities and status set, erase polarity 1, 16-byte alignment.
constexpr uint32_t kFvAttributes = 0x0004FEFF;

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

void WriteRawFile(uint8_t *at, Bytes payload) {
  const uint32_t size = kFileHeaderSize + static_cast<uint32_t>(payload.size());
  uint8_t header[kFileHeaderSize] = {};
  std::memcpy(header, &kMeFullFileGuid, sizeof kMeFullFileGuid);
  header[18] = kFileTypeRaw;
  header[19] = 0;  // attributes
  header[20] = static_cast<uint8_t>(size);
  header[21] = static_cast<uint8_t>(size >> 8);
  header[22] = static_cast<uint8_t>(size >> 16);
  // The header checksum is taken with State and the file checksum at 0.
  header[16] = static_cast<uint8_t>(0x100 - Sum8(header, sizeof header));
  header[17] = kNoFileChecksum;
  header[23] = kFileStateValid;
  std::memcpy(at, header, sizeof header);
  std::memcpy(at + kFileHeaderSize, payload.data(), payload.size());
}

}  // namespace

uint64_t MeVolumeCapacity(uint64_t areaSize) {
  uint64_t volume = areaSize / kFvBlock * kFvBlock;
  if (volume < kFvHeaderLength + kFileHeaderSize) return 0;
  uint64_t room = volume - kFvHeaderLength - kFileHeaderSize;
  return room < kMaxFileSize - kFileHeaderSize ? room : kMaxFileSize - kFileHeaderSize;
}

void WriteMeVolume(std::span<uint8_t> area, Bytes payload) {
  if (payload.size() > MeVolumeCapacity(area.size())) throw std::length_error("ME payload does not fit the ME area");
  const uint32_t blocks = static_cast<uint32_t>(area.size() / kFvBlock);
  std::memset(area.data(), 0xFF, uint64_t{blocks} * kFvBlock);

  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  header.FvLength = uint64_t{blocks} * kFvBlock;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = kFvAttributes;
  header.HeaderLength = kFvHeaderLength;
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {blocks, kFvBlock};
  uint8_t bytes[kFvHeaderLength] = {};
  std::memcpy(bytes, &header, sizeof header);  // the terminating entry stays {0, 0}
  const uint16_t sum = Sum16(bytes, sizeof bytes);
  header.Checksum = static_cast<uint16_t>(0x10000 - sum);
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(area.data(), bytes, sizeof bytes);

  if (!payload.empty()) WriteRawFile(area.data() + kFvHeaderLength, payload);
}

}  // namespace platform::updateimage
