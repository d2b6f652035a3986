#include "platform/updateimage/Packer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "platform/updateimage/ImageCheck.h"
#include "platform/updateimage/MeVolume.h"
#include "platform/updateimage/SignedArea.h"

namespace platform::updateimage {

namespace {

constexpr uint32_t kFirstBlockOffset = sizeof(PACKAGE_CONTAINER);
// Flash from kPackedFlashEnd on is not carried, although PackImage asks for the full 16 MiB.
constexpr uint32_t kBlockCount = kPackedFlashEnd / kBlockDataSize;
// The fixed distance between blocks, which lets the threads in WriteBlocks compute a block's place
// from its index alone. It holds because these blocks have no control section and a full data
// section.
constexpr uint64_t kPackedBlockSpan = kBlockHeaderSize + kBlockDataSize + kBlockTrailerSize;

// The package must end before the ME area so that the two never overlap.
static_assert(kFirstBlockOffset + kBlockCount * kPackedBlockSpan + kBlockHeaderSize <= ME_VOLUME_OFFSET,
              "the package fits below the ME area");

// Signed and unsigned blocks both get their header here, so the two ways of packing agree on the
// bytes a signature covers.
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

// The block is zero-filled and only header and data are copied in, which leaves the trailer zero
// for PutSignature to fill later.
std::vector<uint8_t> UnsignedBlock(uint32_t flashOffset, Bytes data, uint32_t index) {
  PACKAGE_BLOCK_HEADER header = MakeHeader(flashOffset, 0, static_cast<uint32_t>(data.size()), index);
  std::vector<uint8_t> block(BlockSpan(header), 0);
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + kBlockHeaderSize, data.data(), data.size());
  return block;
}

// Block i carries flash bytes [i * 64 KiB, (i + 1) * 64 KiB), so its place
// in the flash data stream is its flash offset. Blocks are signed on several
// threads: one RSA-3072 signature each is most of the packing time.
void WriteBlocks(uint8_t *image, Bytes flash, const RsaKey *key) {
  const uint32_t threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        for (uint32_t index = t; index < kBlockCount; index += threads) {
          const uint32_t flashOffset = index * kBlockDataSize;
          std::vector<uint8_t> block =
              key != nullptr ? MakeBlock(flashOffset, {}, flash.subspan(flashOffset, kBlockDataSize), index, *key)
                             : UnsignedBlock(flashOffset, flash.subspan(flashOffset, kBlockDataSize), index);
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
  PACKAGE_BLOCK_HEADER header =
      MakeHeader(flashOffset, static_cast<uint32_t>(control.size()), static_cast<uint32_t>(data.size()), index);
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

namespace {

std::vector<uint8_t> PackImage(Bytes flash, const RsaKey *key, const PackOptions &options) {
  if (flash.size() != kFlashSize) {
    throw PackError("the flash image is " + std::to_string(flash.size()) + " bytes; it must be exactly " +
                    std::to_string(kFlashSize) + " (16 MiB)");
  }
  if (!options.mePayload.empty() && !options.large) throw PackError("an ME payload needs a large image (--large)");

  const uint32_t signedArea = options.large ? kLargeSignedArea : kSmallSignedArea;
  // Bytes that no later step writes stay 0xFF, like erased flash.
  std::vector<uint8_t> image(signedArea, 0xFF);
  WriteContainer(image.data(), signedArea);

  WriteBlocks(image.data(), flash, key);
  // End marker: a header of erased bytes, ControlSize 0xFFFFFFFF.
  std::memset(image.data() + kFirstBlockOffset + uint64_t{kBlockCount} * kPackedBlockSpan, 0xFF, kBlockHeaderSize);

  if (options.large) {
    // The area stops where the capsule header begins, so the volume cannot run into it.
    std::span<uint8_t> meArea(image.data() + ME_VOLUME_OFFSET, CapsuleOffset(signedArea) - ME_VOLUME_OFFSET);
    // A raw file is the payload as it is; the other forms are measured once built.
    if (options.meForm == MeFileForm::RawFile && options.mePayload.size() > MeVolumeCapacity(meArea.size())) {
      throw PackError("the ME payload is " + std::to_string(options.mePayload.size()) + " bytes; at most " +
                      std::to_string(MeVolumeCapacity(meArea.size())) + " fit the ME area");
    }
    try {
      WriteMeVolume(meArea, options.mePayload, options.meForm);
    } catch (const std::length_error &e) {
      // Callers thus see a PackError here too, the type used for the other packing problems.
      throw PackError(std::string("the ME file does not fit the ME area: ") + e.what());
    }
  }

  // Clears the tail of the image, so an unsigned image has a zero record and nothing of the 0xFF
  // fill is left there.
  std::memset(image.data() + CapsuleOffset(signedArea), 0, kCapsuleFromEnd);
  if (key != nullptr) {
    // Must be the last write: the signature covers the container, the blocks with their trailers
    // and the ME volume.
    SignSignedArea(image, *key);
    return image;
  }
  // The same header fields SignSignedArea would write, so LocateSignedArea finds the signed area
  // before it is signed.
  CapsuleHeader header{};
  header.capsule.CapsuleGuid = gSignedCapsuleGuid;
  header.capsule.HeaderSize = SIGNED_HEADER_SIZE;
  header.capsule.CapsuleImageSize = signedArea;
  std::memcpy(image.data() + CapsuleOffset(signedArea), &header, sizeof header);
  return image;
}

}  // namespace

std::vector<uint8_t> Pack(Bytes flash, const RsaKey &key, const PackOptions &options) {
  if (!key.HasPrivate()) throw PackError("packing needs the board's private signing key");
  return PackImage(flash, &key, options);
}

std::vector<uint8_t> PackUnsigned(Bytes flash, const PackOptions &options) {
  return PackImage(flash, nullptr, options);
}

Signer KeySigner(const RsaKey &key) {
  if (!key.HasPrivate()) throw PackError("signing needs the private key");
  // The lambda holds a reference to key, so the key must outlive the returned Signer.
  return {key.Id(), [&key](Bytes data) {
            SignatureRecord record = key.Sign({data});
            return std::vector<uint8_t>(record.signature, record.signature + record.signatureSize);
          }};
}

std::vector<SignatureSlot> SignatureSlots(Bytes image) {
  ImageCheck check = CheckImage(image);
  if (!check.Ok()) throw PackError(check.problem);
  std::vector<SignatureSlot> slots;
  PACKAGE_CONTAINER container;
  std::memcpy(&container, image.data(), sizeof container);
  uint64_t offset = container.FirstBlockOffset;
  for (uint32_t index = 0; index < check.blocks; ++index) {
    PACKAGE_BLOCK_HEADER header;
    std::memcpy(&header, image.data() + offset, sizeof header);
    const uint64_t bodyEnd = PackageBlockBodyEnd(&header);
    slots.push_back({"block " + std::to_string(index), offset + bodyEnd, {image.subspan(offset, bodyEnd)}});
    offset += BlockSpan(header);
  }
  const uint32_t record = RecordOffset(check.signedArea);
  slots.push_back({"signed area",
                   record,
                   {image.subspan(0, record), image.subspan(record + sizeof(SignatureRecord),
                                                            check.signedArea - record - sizeof(SignatureRecord))}});
  return slots;
}

// Joins the parts into one buffer because Signer::sign takes a single run of bytes.
std::vector<uint8_t> SlotData(const SignatureSlot &slot) {
  std::vector<uint8_t> data;
  for (Bytes part : slot.parts) data.insert(data.end(), part.begin(), part.end());
  return data;
}

// Replaces the whole record, not just the signature bytes. Only the length is checked here;
// SlotVerifies tells whether the signature matches.
void PutSignature(std::span<uint8_t> image, const SignatureSlot &slot, const KeyId &keyId, Bytes signature) {
  if (signature.size() != kRsa3072SignatureSize) {
    throw PackError(slot.name + ": the signature is " + std::to_string(signature.size()) +
                    " bytes; an RSA-3072 signature is 384 (openssl dgst -sha384 -sign KEY writes one)");
  }
  SignatureRecord record{};
  std::memcpy(record.magic, kSignatureMagic, sizeof record.magic);
  record.algorithm = kAlgorithmRsa3072Sha384;
  record.signatureSize = kRsa3072SignatureSize;
  std::memcpy(record.keyId, keyId.data(), keyId.size());
  std::memcpy(record.signature, signature.data(), signature.size());
  std::memcpy(image.data() + slot.recordOffset, &record, sizeof record);
}

bool SlotVerifies(Bytes image, const SignatureSlot &slot, const RsaKey &key) {
  SignatureRecord record;
  std::memcpy(&record, image.data() + slot.recordOffset, sizeof record);
  // The parts are passed as a braced list, whose length is fixed in the source, hence one call for
  // a block and one for the signed area.
  if (slot.parts.size() == 1) return key.Verify(record, {slot.parts[0]});
  return key.Verify(record, {slot.parts[0], slot.parts[1]});
}

void SignImage(std::span<uint8_t> image, const Signer &signer) {
  for (const SignatureSlot &slot : SignatureSlots(image)) {
    // Gathered inside the loop on purpose: the last slot's data includes the block trailers stored
    // by the earlier rounds. Collecting all data up front would sign the old trailers.
    std::vector<uint8_t> data = SlotData(slot);
    PutSignature(image, slot, signer.keyId, signer.sign(data));
  }
}

}  // namespace platform::updateimage
