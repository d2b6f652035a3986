#include "platform/updateimage/Packer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "platform/updateimage/MeVolume.h"
#include "platform/updateimage/SignedArea.h"

namespace platform::updateimage {

namespace {

constexpr uint32_t kFirstBlockOffset = sizeof(PACKAGE_CONTAINER);
constexpr uint32_t kBlockCount = kPackedFlashEnd / kBlockDataSize;
constexpr uint64_t kPackedBlockSpan = kBlockHeaderSize + kBlockDataSize + kBlockTrailerSize;

// The package must end before the ME area so that the two never overlap.
static_assert(kFirstBlockOffset + kBlockCount * kPackedBlockSpan + kBlockHeaderSize <= ME_VOLUME_OFFSET,
              "the package fits below the ME area");

PACKAGE_BLOCK_HEADER MakeHeader(uint32_t flashOffset, uint32_t controlSize, uint32_t dataSize, uint32_t index) {
  PACKAGE_BLOCK_HEADER header{};
  std::memcpy(header.Signature, PACKAGE_BLOCK_SIGNATURE, sizeof header.Signature);
  header.Version = PACKAGE_BLOCK_VERSION;
  header.HeaderSize = PACKAGE_BLOCK_HEADER_SIZE;
  header.FlashOffset = flashOffset;
  header.Index = index;
  header.ControlSize = controlSize;
  header.DataSize = dataSize;
  return header;
}

void WriteContainer(uint8_t *image, uint32_t signedArea) {
  PACKAGE_CONTAINER container{};
  container.FirstBlockOffset = kFirstBlockOffset;
  container.Version = PACKAGE_CONTAINER_VERSION;
  std::memcpy(container.Magic, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE);
  container.BlockCount = kBlockCount;
  container.SignedAreaSize = signedArea;
  std::memcpy(image, &container, sizeof container);
}

// Block i carries flash bytes [i * 64 KiB, (i + 1) * 64 KiB), so its place
// in the flash data stream is its flash offset. Blocks are signed on several
// threads: one RSA-3072 signature each is most of the packing time.
void WriteBlocks(uint8_t *image, Bytes flash, const RsaKey &key) {
  const uint32_t threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        for (uint32_t index = t; index < kBlockCount; index += threads) {
          const uint32_t flashOffset = index * kBlockDataSize;
          std::vector<uint8_t> block =
              MakeBlock(flashOffset, {}, flash.subspan(flashOffset, kBlockDataSize), index, key);
          std::memcpy(image + kFirstBlockOffset + uint64_t{index} * kPackedBlockSpan, block.data(), block.size());
        }
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  for (std::thread &worker : workers) worker.join();
  for (const std::exception_ptr &error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace

BlockTrailer SignBlock(Bytes headerAndBody, const RsaKey &key) {
  BlockTrailer trailer{};
  trailer.record = key.Sign({headerAndBody});
  return trailer;
}

std::vector<uint8_t> MakeBlock(uint32_t flashOffset, Bytes control, Bytes data, uint32_t index, const RsaKey &key) {
  PACKAGE_BLOCK_HEADER header = MakeHeader(flashOffset, static_cast<uint32_t>(control.size()),
                                  static_cast<uint32_t>(data.size()), index);
  std::vector<uint8_t> block(BlockSpan(header));
  std::memcpy(block.data(), &header, sizeof header);
  // An empty section may come with a null pointer, which memcpy must not see.
  if (!control.empty()) std::memcpy(block.data() + kBlockHeaderSize, control.data(), control.size());
  if (!data.empty()) std::memcpy(block.data() + kBlockHeaderSize + control.size(), data.data(), data.size());
  const size_t bodyEnd = kBlockHeaderSize + control.size() + data.size();
  BlockTrailer trailer = SignBlock(Bytes(block.data(), bodyEnd), key);
  std::memcpy(block.data() + bodyEnd, &trailer, sizeof trailer);
  return block;
}

std::vector<uint8_t> Pack(Bytes flash, const RsaKey &key, const PackOptions &options) {
  if (flash.size() != kFlashSize) {
    throw PackError("the flash image is " + std::to_string(flash.size()) + " bytes; it must be exactly " +
                    std::to_string(kFlashSize) + " (16 MiB)");
  }
  if (!key.HasPrivate()) throw PackError("packing needs the board's private signing key");
  if (!options.mePayload.empty() && !options.large) throw PackError("an ME payload needs a large image (--large)");

  const uint32_t signedArea = options.large ? kLargeSignedArea : kSmallSignedArea;
  std::vector<uint8_t> image(signedArea, 0xFF);
  WriteContainer(image.data(), signedArea);

  WriteBlocks(image.data(), flash, key);
  // End marker: a header of erased bytes, ControlSize 0xFFFFFFFF.
  std::memset(image.data() + kFirstBlockOffset + uint64_t{kBlockCount} * kPackedBlockSpan, 0xFF, kBlockHeaderSize);

  if (options.large) {
    std::span<uint8_t> meArea(image.data() + ME_VOLUME_OFFSET, CapsuleOffset(signedArea) - ME_VOLUME_OFFSET);
    if (options.mePayload.size() > MeVolumeCapacity(meArea.size())) {
      throw PackError("the ME payload is " + std::to_string(options.mePayload.size()) + " bytes; at most " +
                      std::to_string(MeVolumeCapacity(meArea.size())) + " fit the ME area");
    }
    WriteMeVolume(meArea, options.mePayload);
  }

  std::memset(image.data() + CapsuleOffset(signedArea), 0, kCapsuleFromEnd);
  SignSignedArea(image, key);
  return image;
}

}  // namespace platform::updateimage
