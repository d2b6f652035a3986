#include "platform/updateimage/ImageCheck.h"

#include <cstring>

#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/updateimage/SignedArea.h"

extern "C" {
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace platform::updateimage {

namespace {

using platform::Hex;

// The driver looks at no more blocks than an 8-bit index reaches.
constexpr uint32_t kMaxBlocks = 256;
// FirstBlockOffset, a word and the magic: what the driver reads first.
constexpr uint32_t kContainerReadSize = PACKAGE_MAGIC_OFFSET + PACKAGE_MAGIC_SIZE;

template <typename T>
T ReadAt(Bytes image, uint64_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

std::string CheckSignedArea(Bytes image, uint32_t &signedArea) {
  signedArea = LocateSignedArea(image);
  if (signedArea != 0 && image.size() < signedArea) {
    return "the image is " + std::to_string(image.size()) + " bytes, shorter than its signed area (" + Hex(signedArea) +
           " bytes): truncated";
  }
  if (signedArea != 0) return "";
  if (image.size() < kSmallSignedArea) {
    return "the image is " + std::to_string(image.size()) + " bytes, shorter than the smallest signed area (" +
           Hex(kSmallSignedArea) + " bytes): truncated";
  }
  if (image.size() < kLargeSignedArea) {
    return "bad capsule header: none at " + Hex(CapsuleOffset(kSmallSignedArea)) +
           ", and the image is too short for a large signed area (" + Hex(kLargeSignedArea) + " bytes)";
  }
  return "bad capsule header: none (GUID " + GuidToText(gSignedCapsuleGuid) + ", HeaderSize " +
         Hex(SIGNED_HEADER_SIZE) + ") at " + Hex(CapsuleOffset(kSmallSignedArea)) + " or " +
         Hex(CapsuleOffset(kLargeSignedArea));
}

// Walks the package as the driver does and wants every block it would read
// to lie wholly inside the signed area.
std::string CheckBlocks(Bytes image, uint32_t signedArea, uint32_t &blocks) {
  uint64_t offset = ReadAt<uint32_t>(image, 0);
  for (blocks = 0; blocks < kMaxBlocks; ++blocks) {
    if (offset + kBlockHeaderSize > signedArea) {
      return "block " + std::to_string(blocks) + ": its header at " + Hex(offset) +
             " overlaps the end of the signed area (" + Hex(signedArea) + ")";
    }
    PACKAGE_BLOCK_HEADER header = ReadAt<PACKAGE_BLOCK_HEADER>(image, offset);
    if (header.ControlSize == PACKAGE_END_MARKER) return "";
    const uint64_t end = offset + BlockSpan(header);
    if (end > signedArea) {
      return "block " + std::to_string(blocks) + " at " + Hex(offset) + " (" + Hex(BlockSpan(header)) +
             " bytes) overlaps the end of the signed area (" + Hex(signedArea) + ")";
    }
    offset = end;
    if (offset >= PACKAGE_AREA_END) {
      ++blocks;
      return "";
    }
  }
  return "";
}

std::string CheckMeVolume(Bytes image, uint32_t signedArea) {
  EFI_FIRMWARE_VOLUME_HEADER volume = ReadAt<EFI_FIRMWARE_VOLUME_HEADER>(image, ME_VOLUME_OFFSET);
  if (volume.Signature != EFI_FVH_SIGNATURE) return "";
  const uint64_t length = static_cast<uint32_t>(volume.FvLength);
  if (ME_VOLUME_OFFSET + length > signedArea) {
    return "the ME firmware volume at " + Hex(ME_VOLUME_OFFSET) + " (" + Hex(length) +
           " bytes) overlaps the end of the signed area (" + Hex(signedArea) + ")";
  }
  return "";
}

}  // namespace

ImageCheck CheckImage(Bytes image) {
  ImageCheck check;
  if (image.size() < kContainerReadSize) {
    check.problem =
        "the image is " + std::to_string(image.size()) + " bytes, too short for its 16-byte container header";
    return check;
  }
  if (!HasPackageMagic(image)) {
    check.problem = "not an update image: no \"_ZELPFAT\" magic at offset 8";
    return check;
  }
  check.problem = CheckSignedArea(image, check.signedArea);
  if (!check.problem.empty()) return check;
  check.problem = CheckBlocks(image, check.signedArea, check.blocks);
  if (!check.problem.empty()) return check;
  check.problem = CheckMeVolume(image, check.signedArea);
  return check;
}

}  // namespace platform::updateimage
