// The flash part's decode below 4 GiB and its NOR rules.
#include "BoardFixture.h"

namespace boardtest {
namespace {

using FlashDecodeTest = BoardTest;

TEST_F(FlashDecodeTest, FlashOffsetXIsAtPhysicalAddressFF000000PlusX) {
  auto &raw = board->Flash().RawContents();
  // The last offset is the part's final word, read at 0xFFFFFFFC. Each value contains its own
  // offset, so a read from the wrong place would not match.
  for (uint32_t offset : {0x0u, 0x600000u, 0xE60100u, 0xFFFFFCu}) {
    const uint32_t value = 0xA5000000u | offset;
    std::memcpy(raw.data() + offset, &value, sizeof value);
    EXPECT_EQ(platform->Phys().Read32(0xFF000000ull + offset), value) << std::hex << offset;
  }
}

TEST_F(FlashDecodeTest, BiosRegionWindowIsTheFlashContents) {
  const auto *window = static_cast<const uint8_t *>(platform->Phys().Window(0xFF600000, 0xA00000));
  ASSERT_NE(window, nullptr);
  // Equal pointers: the window is the part's own storage, not a copy.
  EXPECT_EQ(window, board->Flash().Contents().data() + 0x600000);
  EXPECT_EQ(std::memcmp(window + 0x860100, "$BOOTEFI$", 9), 0);  // the default tag, flash offset 0xE60100
}

TEST_F(FlashDecodeTest, WindowPastTheEndOfThePartIsRefused) {
  // The first 0x1000 bytes would fit, but the range crosses 4 GiB and is refused whole.
  EXPECT_EQ(platform->Phys().Window(0xFFFFF000, 0x2000), nullptr);
}

TEST_F(FlashDecodeTest, DecodeIsReadOnly) {
  const std::vector<uint8_t> before = board->Flash().Contents();
  // The write is dropped but counted.
  platform->Phys().Write32(0xFF600000, 0);
  EXPECT_EQ(board->Flash().Contents(), before);
  EXPECT_EQ(board->Flash().Stats().decodeWrites, 1u);
}

TEST(SpiFlashTest, ProgramOnlyClearsBitsUntilErased) {
  pb::SpiFlash flash;
  const uint8_t first[] = {0xF0, 0x0F};
  const uint8_t second[] = {0x3C, 0xFF};
  ASSERT_TRUE(flash.ProgramPage(0x1000, first));
  ASSERT_TRUE(flash.ProgramPage(0x1000, second));
  // Programming ANDs the new byte into the old: 0xF0 & 0x3C is 0x30. Below, 0x0F & 0xFF leaves
  // 0x0F unchanged.
  EXPECT_EQ(flash.Contents()[0x1000], 0x30);
  EXPECT_EQ(flash.Contents()[0x1001], 0x0F);
  ASSERT_TRUE(flash.EraseSector(0x1000));
  EXPECT_EQ(flash.Contents()[0x1000], 0xFF);
}

TEST(SpiFlashTest, RefusesWhatThePartRefuses) {
  pb::SpiFlash flash;
  const std::vector<uint8_t> page(2, 0);
  EXPECT_FALSE(flash.EraseSector(0x800));               // not sector-aligned
  EXPECT_FALSE(flash.EraseBlock(0x1000));               // not block-aligned
  EXPECT_FALSE(flash.EraseSector(0x1000000));           // past the part
  EXPECT_FALSE(flash.ProgramPage(0xFF, page));          // crosses a page boundary
  EXPECT_FALSE(flash.ProgramPage(0xFFFFFF + 1, page));  // past the part
  EXPECT_EQ(flash.Stats().refusedOperations, 5u);
  EXPECT_EQ(flash.Contents(), std::vector<uint8_t>(pb::SpiFlash::kSize, 0xFF));
}

TEST(SpiFlashTest, ContentsOfTheWrongSizeAreRefused) {
  // One byte short is enough for the constructor to throw.
  EXPECT_THROW(pb::SpiFlash(std::vector<uint8_t>(pb::SpiFlash::kSize - 1)), std::invalid_argument);
}

}  // namespace
}  // namespace boardtest
