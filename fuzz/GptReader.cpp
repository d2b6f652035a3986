// The measurement service's GPT reader (ReadGpt) over a fuzzed disk, read
// through a Block I/O that aborts on any read outside the disk. A table
// taken has a header at LBA 1 whose CRC matches, a usable range and an entry
// array inside the disk, an entry array whose CRC matches, and event data of
// exactly that header and its used entries; a refusal says why.
//
// Input: a mode byte, the disk's last LBA (8 bytes, little endian), then the
// disk from LBA 0; blocks past the input read as zeros.
//   bits 0-1  block size 512 << n
//   bit 2     no medium
//   bit 3     reads past LBA 1 fail
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Crc32.h"
#include "platform/measure/GptReader.h"
#include "support/Check.h"

namespace {

constexpr uint8_t kNoMedium = 1u << 2;
constexpr uint8_t kFailPastHeader = 1u << 3;
// The mode byte plus the eight bytes of the last LBA, so disk byte 0 is input byte 9.
constexpr size_t kPrefix = 9;

struct FuzzDisk {
  // Must stay the first member: ReadBlocks gets only a pointer to the protocol and casts it back
  // to the whole FuzzDisk.
  EFI_BLOCK_IO_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  const uint8_t *bytes = nullptr;
  size_t size = 0;
  bool failPastHeader = false;
  // Set when ReadBlocks injects a failure, so CheckTaken can reject a table accepted in spite of
  // it.
  bool readFailed = false;

  // length bytes of the disk from lba, zeros past the input.
  void Copy(uint64_t lba, uint8_t *out, size_t length) const {
    std::memset(out, 0, length);
    // Comparing block numbers first keeps the multiplication from overflowing and size - offset
    // from wrapping. The division rounds up so that a partial last block still counts: with 700
    // bytes and 512-byte blocks, LBA 1 yields 188 bytes and LBA 2 stays zero.
    if (lba >= (size + media.BlockSize - 1) / media.BlockSize) return;
    const uint64_t offset = lba * media.BlockSize;
    std::memcpy(out, bytes + offset, std::min<uint64_t>(length, size - offset));
  }
  // Bypasses ReadBlocks, so CheckTaken sees the disk without the injected failures.
  std::vector<uint8_t> At(uint64_t lba, size_t length) const {
    std::vector<uint8_t> out(length);
    Copy(lba, out.data(), length);
    return out;
  }
};

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  auto *disk = reinterpret_cast<FuzzDisk *>(This);
  const EFI_BLOCK_IO_MEDIA &media = disk->media;
  FUZZ_CHECK(MediaId == media.MediaId, "a read with another medium's id");
  FUZZ_CHECK(Buffer != nullptr, "a read into no buffer");
  FUZZ_CHECK(BufferSize % media.BlockSize == 0, "a read of " + std::to_string(BufferSize) + " bytes, not whole blocks");
  if (!media.MediaPresent) return EFI_NO_MEDIA;
  if (BufferSize == 0) return EFI_SUCCESS;
  const uint64_t blocks = BufferSize / media.BlockSize;
  FUZZ_CHECK(Lba <= media.LastBlock && blocks - 1 <= media.LastBlock - Lba,
             "a read of " + std::to_string(blocks) + " blocks from LBA " + std::to_string(Lba) + " past the disk");
  if (disk->failPastHeader && Lba + blocks > 2) {
    disk->readFailed = true;
    return EFI_DEVICE_ERROR;
  }
  disk->Copy(Lba, static_cast<uint8_t *>(Buffer), BufferSize);
  return EFI_SUCCESS;
}

// Copies rather than casts, since a field may be unaligned. There is no bounds check: callers keep
// the offset within the vector.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
uint64_t Le64(const std::vector<uint8_t> &b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Everything a taken table must be, recomputed from the disk.
void CheckTaken(const FuzzDisk &disk, const platform::dxe::GptRead &read) {
  const uint32_t blockSize = disk.media.BlockSize;
  const uint64_t lastBlock = disk.media.LastBlock;
  FUZZ_CHECK(disk.media.MediaPresent && !disk.readFailed, "a table taken without reading it");
  std::vector<uint8_t> header = disk.At(1, blockSize);
  FUZZ_CHECK(std::memcmp(header.data(), "EFI PART", 8) == 0, "a table taken without the signature");
  const uint32_t headerSize = Le32(header, 12);
  FUZZ_CHECK(headerSize >= 92 && headerSize <= blockSize, "a header size outside 92..block");
  const uint32_t headerCrc = Le32(header, 16);
  std::memset(header.data() + 16, 0, 4);
  FUZZ_CHECK(platform::Crc32(header.data(), headerSize) == headerCrc, "a table taken with a wrong header CRC");
  std::memcpy(header.data() + 16, &headerCrc, 4);
  FUZZ_CHECK(Le64(header, 24) == 1, "a header taken that is not at its own LBA");
  const uint64_t firstUsable = Le64(header, 40);
  const uint64_t lastUsable = Le64(header, 48);
  FUZZ_CHECK(firstUsable <= lastUsable && lastUsable <= lastBlock, "a usable range outside the disk");
  const uint64_t arrayLba = Le64(header, 72);
  const uint32_t count = Le32(header, 80);
  const uint32_t entrySize = Le32(header, 84);
  FUZZ_CHECK(entrySize >= 128 && entrySize % 8 == 0, "an entry size that is not a multiple of 8 from 128");
  const uint64_t arrayBytes = uint64_t{count} * entrySize;
  FUZZ_CHECK(arrayBytes != 0 && arrayBytes <= platform::dxe::kGptMaxEntryArrayBytes, "an entry array out of bounds");
  const uint64_t arrayBlocks = (arrayBytes + blockSize - 1) / blockSize;
  FUZZ_CHECK(arrayLba >= 2 && arrayLba <= lastBlock && arrayBlocks <= lastBlock - arrayLba + 1,
             "an entry array outside the disk");
  FUZZ_CHECK(arrayLba + arrayBlocks <= firstUsable || arrayLba > lastUsable, "an entry array in the usable range");
  const std::vector<uint8_t> array = disk.At(arrayLba, arrayBytes);
  FUZZ_CHECK(platform::Crc32(array.data(), array.size()) == Le32(header, 88), "a table taken with a wrong array CRC");

  std::vector<uint8_t> expected(header.begin(), header.begin() + 92);
  std::vector<uint8_t> used;
  uint64_t usedCount = 0;
  static const uint8_t kUnused[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *entry = array.data() + uint64_t{i} * entrySize;
    if (std::memcmp(entry, kUnused, sizeof kUnused) == 0) continue;
    used.insert(used.end(), entry, entry + entrySize);
    ++usedCount;
  }
  FUZZ_CHECK(read.usedEntries == usedCount,
             "used entries miscounted: " + std::to_string(read.usedEntries) + " for " + std::to_string(usedCount));
  for (int b = 0; b < 8; ++b) expected.push_back(static_cast<uint8_t>(usedCount >> (8 * b)));
  expected.insert(expected.end(), used.begin(), used.end());
  FUZZ_CHECK(read.eventData == expected, "event data is not the header, the count and the used entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const uint8_t mode = data[0];
  FuzzDisk disk;
  disk.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  disk.protocol.Media = &disk.media;
  disk.protocol.ReadBlocks = ReadBlocks;
  disk.media.MediaId = 0x51;
  disk.media.MediaPresent = (mode & kNoMedium) == 0;
  disk.media.BlockSize = 512u << (mode & 3);
  // Not tied to the input's length, so the disk may claim far more blocks than there are bytes, or
  // fewer.
  std::memcpy(&disk.media.LastBlock, data + 1, sizeof disk.media.LastBlock);
  disk.bytes = data + kPrefix;
  disk.size = size - kPrefix;
  disk.failPastHeader = (mode & kFailPastHeader) != 0;

  const platform::dxe::GptRead read = platform::dxe::ReadGpt(&disk.protocol);
  fuzz::Trace("block %u, last LBA %llu: %s\n", disk.media.BlockSize,
              static_cast<unsigned long long>(disk.media.LastBlock), read.Ok() ? "taken" : read.error.c_str());
  if (!read.Ok()) {
    // A refusal must not leave partial results behind, even if it came after the header was read.
    FUZZ_CHECK(read.eventData.empty() && read.usedEntries == 0, "a refusal with event data");
    return 0;
  }
  CheckTaken(disk, read);
  return 0;
}
