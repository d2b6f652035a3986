#include "platform/updateimage/ImageCheck.h"

#include <cstdio>
#include <cstring>

#include "platform/updateimage/SignedArea.h"

extern "C" {
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace platform::updateimage {

namespace {

// The driver looks at no more blocks than an 8-bit index reaches.
constexpr uint32_t kMaxBlocks = 256;
// FirstBlockOffset, a word and the magic: what the driver reads first.
constexpr uint32_t kContainerReadSize = kMagicOffset + sizeof kPackageMagic;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

template <typename T>
T ReadAt(Bytes image, uint64_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

std::string CheckSignedArea(Bytes image, uint32_t &signedArea) {
  signedArea = LocateSignedArea(image);
  if (signedArea != 0 && image.size() < signedArea) {
    return "the image is " + std::to_string(image.size()) + " bytes, shorter than its signed area (" +
           Hex(signedArea) + " bytes): truncated";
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
  return "bad capsule header: none (GUID 4A3CA68B-7723-48FB-803D-578CC1FEC44D, HeaderSize 0x800) at " +
         Hex(CapsuleOffset(kSmallSignedArea)) + " or " + Hex(CapsuleOffset(kLargeSignedArea));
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
    BlockHeader header = ReadAt<BlockHeader>(image, offset);
    if (header.controlSize == kEndMarker) return "";
    const uint64_t end = offset + BlockSpan(header);
    if (end > signedArea) {
      return "block " + std::to_string(blocks) + " at " + Hex(offset) + " (" + Hex(BlockSpan(header)) +
             " bytes) overlaps the end of the signed area (" + Hex(signedArea) + ")";
    }
    offset = end;
    if (offset >= kPackageAreaEnd) {
      ++blocks;
      return "";
    }
  }
  return "";
}

std::string CheckMeVolume(Bytes image, uint32_t signedArea) {
  EFI_FIRMWARE_VOLUME_HEADER volume = ReadAt<EFI_FIRMWARE_VOLUME_HEADER>(image, kMeVolumeOffset);
  if (volume.Signature != EFI_FVH_SIGNATURE) return "";
  const uint64_t length = static_cast<uint32_t>(volume.FvLength);
  if (kMeVolumeOffset + length > signedArea) {
    return "the ME firmware volume at " + Hex(kMeVolumeOffset) + " (" + Hex(length) +
           " bytes) overlaps the end of the signed area (" + Hex(signedArea) + ")";
  }
  return "";
}

}  // namespace

ImageCheck CheckImage(Bytes image) {
  ImageCheck check;
  if (image.size() < kContainerReadSize) {
    check.problem = "the image is " + std::to_string(image.size()) +
                    " bytes, too short for its 16-byte container header";
    return check;
  }
  if (std::memcmp(image.data() + kMagicOffset, kPackageMagic, sizeof kPackageMagic) != 0) {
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
