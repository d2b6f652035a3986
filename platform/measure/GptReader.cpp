#include "platform/measure/GptReader.h"

#include <cstring>

#include "platform/core/Crc32.h"

namespace platform::dxe {
namespace {

#pragma pack(push, 1)
struct GptHeader {
  uint64_t signature;
  uint32_t revision;
  uint32_t headerSize;
  uint32_t headerCrc32;
  uint32_t reserved;
  uint64_t myLba;
  uint64_t alternateLba;
  uint64_t firstUsableLba;
  uint64_t lastUsableLba;
  uint8_t diskGuid[16];
  uint64_t partitionEntryLba;
  uint32_t numberOfPartitionEntries;
  uint32_t sizeOfPartitionEntry;
  uint32_t partitionEntryArrayCrc32;
};
#pragma pack(pop)
static_assert(sizeof(GptHeader) == 92, "GPT header");
static_assert(offsetof(GptHeader, headerCrc32) == 16, "GPT header");
static_assert(offsetof(GptHeader, partitionEntryLba) == 72, "GPT header");
static_assert(offsetof(GptHeader, partitionEntryArrayCrc32) == 88, "GPT header");

constexpr uint64_t kGptSignature = 0x5452415020494645ull;  // "EFI PART"
constexpr uint32_t kMinEntrySize = 128;

GptRead Refuse(std::string why) {
  GptRead r;
  r.error = std::move(why);
  return r;
}

bool ReadBlocks(EFI_BLOCK_IO_PROTOCOL *io, uint64_t lba, std::vector<uint8_t> *out) {
  return !EFI_ERROR(io->ReadBlocks(io, io->Media->MediaId, lba, out->size(), out->data()));
}

}  // namespace

GptRead ReadGpt(EFI_BLOCK_IO_PROTOCOL *io) {
  if (io == nullptr || io->Media == nullptr) return Refuse("no Block I/O");
  const EFI_BLOCK_IO_MEDIA &media = *io->Media;
  const uint32_t blockSize = media.BlockSize;
  if (blockSize < 512 || !media.MediaPresent) return Refuse("no medium, or blocks smaller than 512 bytes");
  if (media.LastBlock < 3) return Refuse("the disk is too small for a partition table");

  std::vector<uint8_t> block(blockSize);
  if (!ReadBlocks(io, 1, &block)) return Refuse("LBA 1 cannot be read");
  GptHeader header;
  std::memcpy(&header, block.data(), sizeof header);
  if (header.signature != kGptSignature) return Refuse("LBA 1 has no \"EFI PART\" signature");
  if (header.headerSize < sizeof(GptHeader) || header.headerSize > blockSize)
    return Refuse("header size " + std::to_string(header.headerSize) + " outside 92.." + std::to_string(blockSize));
  const uint32_t storedCrc = header.headerCrc32;
  std::memset(block.data() + offsetof(GptHeader, headerCrc32), 0, sizeof(uint32_t));
  if (Crc32(block.data(), header.headerSize) != storedCrc) return Refuse("header CRC mismatch");
  if (header.myLba != 1) return Refuse("header does not name LBA 1 as its own");
  if (header.firstUsableLba > header.lastUsableLba || header.lastUsableLba > media.LastBlock)
    return Refuse("usable range lies outside the disk");
  if (header.sizeOfPartitionEntry < kMinEntrySize || header.sizeOfPartitionEntry % 8 != 0)
    return Refuse("entry size " + std::to_string(header.sizeOfPartitionEntry) + " is not a multiple of 8 from 128");
  const uint64_t arrayBytes = uint64_t{header.numberOfPartitionEntries} * header.sizeOfPartitionEntry;
  if (arrayBytes == 0 || arrayBytes > kGptMaxEntryArrayBytes) return Refuse("entry array size out of bounds");
  const uint64_t arrayBlocks = (arrayBytes + blockSize - 1) / blockSize;
  if (header.partitionEntryLba < 2 || header.partitionEntryLba > media.LastBlock ||
      arrayBlocks > media.LastBlock - header.partitionEntryLba + 1)
    return Refuse("entry array lies outside the disk");
  const bool arrayBeforeUsable = header.partitionEntryLba + arrayBlocks <= header.firstUsableLba;
  const bool arrayAfterUsable = header.partitionEntryLba > header.lastUsableLba;
  if (!arrayBeforeUsable && !arrayAfterUsable) return Refuse("entry array overlaps the usable range");

  std::vector<uint8_t> array(arrayBlocks * blockSize);
  if (!ReadBlocks(io, header.partitionEntryLba, &array)) return Refuse("entry array cannot be read");
  if (Crc32(array.data(), arrayBytes) != header.partitionEntryArrayCrc32) return Refuse("entry array CRC mismatch");

  GptRead r;
  std::vector<uint8_t> used;
  for (uint32_t i = 0; i < header.numberOfPartitionEntries; ++i) {
    const uint8_t *entry = array.data() + uint64_t{i} * header.sizeOfPartitionEntry;
    static const uint8_t kUnused[16] = {};
    if (std::memcmp(entry, kUnused, sizeof kUnused) == 0) continue;
    used.insert(used.end(), entry, entry + header.sizeOfPartitionEntry);
    ++r.usedEntries;
  }
  std::memcpy(block.data() + offsetof(GptHeader, headerCrc32), &storedCrc, sizeof storedCrc);
  r.eventData.assign(block.begin(), block.begin() + sizeof(GptHeader));
  for (int b = 0; b < 8; ++b) r.eventData.push_back(static_cast<uint8_t>(r.usedEntries >> (8 * b)));
  r.eventData.insert(r.eventData.end(), used.begin(), used.end());
  return r;
}

}  // namespace platform::dxe
