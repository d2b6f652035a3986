// The packer's output, byte for byte as docs/update-images.md draws it.
#include <cstring>

#include "E2eFixture.h"
#include "platform/updateimage/SignedArea.h"

extern "C" {
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace e2e {
namespace {

// Copies the value out, because a cast pointer into the bytes could be misaligned. T must be
// trivially copyable, the caller must keep offset + sizeof(T) within the image, and numbers are
// read in the host's byte order.
template <typename T>
T At(const std::vector<uint8_t> &image, size_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// Walks the blocks the way a reader would, adding up each block's length. The 206 blocks of
// 0x10000 bytes carry the flash from 0 to 0xCE0000.
TEST(PackLayout, ContainerBlocksAndEndMarker) {
  const std::vector<uint8_t> &image = SmallImage();
  ASSERT_EQ(image.size(), 0xD10000u);
  EXPECT_EQ(At<uint32_t>(image, 0), 0x20u);
  EXPECT_EQ(std::memcmp(image.data() + 8, "_ZELPFAT", 8), 0);
  EXPECT_EQ(At<uint32_t>(image, 16), 206u);

  uint64_t offset = 0x20;
  uint32_t position = 0;
  for (uint32_t i = 0; i < 206; ++i) {
    // The header's fields by their literal offsets, not by the shared struct.
    ASSERT_EQ(std::memcmp(image.data() + offset, "FWBK", 4), 0) << i;
    EXPECT_EQ(At<uint32_t>(image, offset + 8), position) << i;  // stream position == flash offset
    EXPECT_EQ(At<uint32_t>(image, offset + 28), 0u);
    const uint32_t dataSize = At<uint32_t>(image, offset + 32);
    ASSERT_EQ(dataSize, 0x10000u);
    EXPECT_EQ(std::memcmp(image.data() + offset + 48, NewFlash().data() + position, 0x10000), 0) << i;
    const auto trailer = At<ui::BlockTrailer>(image, offset + 48 + 0x10000);
    // The signature covers the 48-byte header and the data, but not the trailer that holds it.
    EXPECT_TRUE(BoardKey().Verify(trailer.record, {ui::Bytes(image.data() + offset, 48 + 0x10000)})) << i;
    position += dataSize;
    offset += 48 + 0x10000 + 524;
  }
  // 0x20 + 206 * 0x1023C = 0xCFCC68. Here the field at offset 28, zero in the blocks before, is
  // all ones and ends the list.
  EXPECT_EQ(offset, 0xCFCC68u);
  EXPECT_EQ(At<uint32_t>(image, offset + 28), 0xFFFFFFFFu);
  for (uint64_t i = offset; i < 0xD00000; ++i) ASSERT_EQ(image[i], 0xFF) << std::hex << i;
}

TEST(PackLayout, CapsuleHeaderSignsTheSignedArea) {
  for (const std::vector<uint8_t> *image : {&SmallImage(), &LargeImage()}) {
    const uint32_t size = static_cast<uint32_t>(image->size());
    EXPECT_EQ(ui::LocateSignedArea(*image), size);
    // The capsule header sits 0x900 bytes before the end: at 0xD0F700 in the small image and at
    // 0x131F700 in the large one.
    const uint32_t capsule = size - 0x900;
    EXPECT_EQ(At<uint32_t>(*image, capsule + 16), 0x800u);
    EXPECT_EQ(At<uint32_t>(*image, capsule + 24), size);
    EXPECT_EQ(ui::SignedAreaProblem(*image, BoardKey()), "");
    EXPECT_EQ(ui::SignedAreaProblem(*image, OtherKey()), "signed with another key");
  }
}

TEST(PackLayout, LargeImageCarriesTheMeFirmwareInAVolume) {
  std::vector<uint8_t> me(0x200000);
  for (size_t i = 0; i < me.size(); ++i) me[i] = static_cast<uint8_t>(i * 13);
  ui::PackOptions options;
  options.large = true;
  options.mePayload = me;
  const std::vector<uint8_t> image = ui::Pack(NewFlash(), BoardKey(), options);
  ASSERT_EQ(image.size(), 0x1320000u);

  const auto volume = At<EFI_FIRMWARE_VOLUME_HEADER>(image, 0xD00000);
  EXPECT_EQ(volume.Signature, EFI_FVH_SIGNATURE);
  EXPECT_TRUE(volume.FileSystemGuid == gEfiFirmwareFileSystem2Guid);
  EXPECT_EQ(volume.FvLength, 0x61F000u);
  EXPECT_EQ(volume.BlockMap[0].NumBlocks * volume.BlockMap[0].Length, 0x61F000u);
  uint16_t sum = 0;
  for (size_t i = 0; i < volume.HeaderLength; i += 2)
    sum = static_cast<uint16_t>(sum + At<uint16_t>(image, 0xD00000 + i));
  EXPECT_EQ(sum, 0);  // header checksum

  const size_t file = 0xD00000 + volume.HeaderLength;
  EXPECT_TRUE(At<EFI_GUID>(image, file) == ui::kMeFullFileGuid);
  EXPECT_EQ(image[file + 18], 0x01);  // raw file
  EXPECT_EQ(At<uint32_t>(image, file + 20) & 0xFFFFFF, 24 + me.size());
  uint8_t headerSum = 0;
  for (size_t i = 0; i < 24; ++i)
    headerSum = static_cast<uint8_t>(headerSum + (i == 17 || i == 23 ? 0 : image[file + i]));
  EXPECT_EQ(headerSum, 0);
  EXPECT_EQ(std::memcmp(image.data() + file + 24, me.data(), me.size()), 0);
  EXPECT_EQ(ui::SignedAreaProblem(image, BoardKey()), "");
}

// In turn: flash of half the size, a key that cannot sign, an ME payload without the large option,
// and a payload of 0x700000 bytes for a volume of 0x61F000.
TEST(PackLayout, RefusesWhatItCannotPack) {
  EXPECT_THROW(ui::Pack(std::vector<uint8_t>(0x800000), BoardKey()), ui::PackError);
  EXPECT_THROW(ui::Pack(NewFlash(), BoardKey().PublicOnly()), ui::PackError);
  ui::PackOptions meInSmall;
  meInSmall.mePayload = {1, 2, 3};
  EXPECT_THROW(ui::Pack(NewFlash(), BoardKey(), meInSmall), ui::PackError);
  ui::PackOptions tooLarge;
  tooLarge.large = true;
  tooLarge.mePayload.assign(0x700000, 0);
  EXPECT_THROW(ui::Pack(NewFlash(), BoardKey(), tooLarge), ui::PackError);
}

}  // namespace
}  // namespace e2e
