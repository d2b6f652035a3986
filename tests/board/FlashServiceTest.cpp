// The protected flash service, driven as the driver drives it: locate the
// protocol, copy header and body to BufferBase and the trailer to
// TrailerSlot, write the byte 0 to the trigger port.
#include "BoardFixture.h"
#include "board/FlashService.h"
#include "platform/board/FlashTimes.h"
#include "platform/updateimage/Packer.h"
#include "support/CaseName.h"

namespace boardtest {
namespace {

using fwtest::PrintTo;

// Drives the flash service from the outside: a signed block goes into its memory buffer, a port
// write triggers it, and the tests then read the flash contents, the service's counters and its
// refusal texts. SetUp finds the protocol and keeps its info, Block builds and signs, and HandOver
// places the pieces and triggers. Blocks are taken only between BeginWritePhase and EndWritePhase,
// so a test that expects a write, or a refusal for some other reason, opens the phase first.
constexpr uint32_t kBlock = 0x10000;

// The i * 7 term alone repeats every 256 bytes; the shift adds one every 512, so data that lands a
// few pages off is noticed. With seed 3, bytes 0 and 256 are both 3, but byte 512 is 4.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return data;
}

class FlashServiceTest : public BoardTest {
 protected:
  // The base SetUp runs first because it creates the platform that Allocate and Locate need.
  void SetUp() override {
    BoardTest::SetUp();
    phaseArg = Allocate(17);
    void *iface = nullptr;
    // A fatal failure here also skips the test body, so no test runs with a null info.
    ASSERT_EQ(platform->Protocols().Locate(gFlashServiceProtocolGuid, nullptr, &iface), EFI_SUCCESS);
    info = static_cast<FLASH_SERVICE_PROTOCOL *>(iface)->Info;
  }

  // Hands the block over as WriteBlock does.
  void HandOver(const std::vector<uint8_t> &block) {
    // Everything before the trailer: header, control section and data. The block must be at least
    // a trailer long, or this unsigned subtraction wraps.
    const size_t body = block.size() - ui::kBlockTrailerSize;
    auto *buffer = static_cast<uint8_t *>(platform->Phys().Window(info->BufferBase, FlashServiceBufferSize(info)));
    // Leaves HandOver only; the calling test continues and fails on its own checks.
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, block.data(), body);
    // The trailer's place is fixed by the service and does not depend on the block's length, so a
    // gap normally remains between body and trailer.
    std::memcpy(buffer + (TrailerSlot(info) - info->BufferBase), block.data() + body, ui::kBlockTrailerSize);
    // Comes last, since the service handles the block within this write: both parts must already
    // be in place, and the result can be checked as soon as it returns.
    platform->Io().Write(info->TriggerPort, 1, 0, nullptr);
  }

  std::vector<uint8_t> Block(uint32_t offset, const std::vector<uint8_t> &data, const ui::RsaKey &key = BoardKey(),
                             const std::vector<uint8_t> &control = {}) {
    return ui::MakeBlock(offset, control, data, 0, key);
  }

  // phaseArg belongs to the current boot's pool, so it would have to be allocated again after a
  // Reboot.
  void BeginWritePhase() { Smi(0x20, phaseArg); }
  void EndWritePhase() { Smi(0x24, phaseArg); }
  // Points into the live contents, without a range check; after a handover it shows the new bytes.
  const uint8_t *FlashAt(uint32_t offset) { return board->Flash().Contents().data() + offset; }

  uint8_t *phaseArg = nullptr;
  const FLASH_SERVICE_INFO *info = nullptr;
};

TEST_F(FlashServiceTest, PublishesItsBufferAndTriggerPort) {
  const FLASH_SERVICE_INFO published = *info;  // packed: no references into it
  EXPECT_EQ(published.BufferSizeMiB, 2);
  // The braces make an aligned temporary, because EXPECT_EQ takes its arguments by reference.
  EXPECT_EQ(uint16_t{published.TriggerPort}, pb::FlashService::kTriggerPort);
  EXPECT_EQ(TrailerSlot(info), info->BufferBase + 0x1D8000);
  EXPECT_NE(platform->Phys().Window(info->BufferBase, 0x200000), nullptr);
}

TEST_F(FlashServiceTest, WritesASignedBlockWhereItsHeaderSays) {
  const std::vector<uint8_t> data = Pattern(kBlock, 3);
  BeginWritePhase();
  HandOver(Block(0xA00000, data));

  EXPECT_EQ(std::memcmp(FlashAt(0xA00000), data.data(), kBlock), 0);
  EXPECT_EQ(board->Service().BlocksWritten(), 1u);
  EXPECT_EQ(board->Service().BlocksRefused(), 0u);
}

// With 40 control bytes in between, a service that took the data from right after the header would
// program 0xCC first instead of the pattern's 9.
TEST_F(FlashServiceTest, DataFollowsTheControlSection) {
  const std::vector<uint8_t> data = Pattern(0x2000, 9);
  BeginWritePhase();
  HandOver(Block(0x300000, data, BoardKey(), std::vector<uint8_t>(40, 0xCC)));
  EXPECT_EQ(std::memcmp(FlashAt(0x300000), data.data(), data.size()), 0);
}

// One block comes before any phase and one after a phase has closed, hence two refusals. The
// snapshot is a copy, so it keeps the old bytes for the comparison.
TEST_F(FlashServiceTest, BlocksOutsideTheWritePhaseAreRefused) {
  const std::vector<uint8_t> before = board->Flash().Contents();
  HandOver(Block(0x100000, Pattern(kBlock, 1)));
  BeginWritePhase();
  EndWritePhase();
  HandOver(Block(0x100000, Pattern(kBlock, 2)));

  EXPECT_EQ(board->Flash().Contents(), before);
  EXPECT_EQ(board->Service().BlocksRefused(), 2u);
  EXPECT_NE(board->Service().Refusals().at(0).find("outside a write phase"), std::string::npos);
}

struct BadBlock {
  const char *name;
  // Derives the bad block from a good one, so that each case differs in one respect only.
  std::vector<uint8_t> (*make)(const std::vector<uint8_t> &good);
  // Text that must occur somewhere in the refusal message.
  const char *reason;
};

std::vector<uint8_t> FlipBodyByte(const std::vector<uint8_t> &good) {
  auto block = good;
  block[ui::kBlockHeaderSize + 0x1234] ^= 0x40;
  return block;
}
std::vector<uint8_t> FlipHeaderOffset(const std::vector<uint8_t> &good) {
  auto block = good;
  // Byte 2 of the little-endian offset: 0x500000 becomes 0x510000. That is still inside the part,
  // so only the signature can give the change away.
  block[offsetof(PACKAGE_BLOCK_HEADER, FlashOffset) + 2] ^= 0x01;  // aims the block elsewhere
  return block;
}
std::vector<uint8_t> FlipSignatureByte(const std::vector<uint8_t> &good) {
  auto block = good;
  // Changes the signature value alone and leaves the record's other fields intact, so the record
  // is still recognised and the check itself has to fail.
  block[good.size() - ui::kBlockTrailerSize + offsetof(ui::SignatureRecord, signature) + 100] ^= 0x01;
  return block;
}
// Signs the same offset and data again with the other key. The signature is valid in itself, so
// the refusal must come from the key. The data is taken from right after the header, which holds
// only for a block without a control section.
std::vector<uint8_t> OtherKeysBlock(const std::vector<uint8_t> &good) {
  PACKAGE_BLOCK_HEADER header;
  std::memcpy(&header, good.data(), sizeof header);
  std::vector<uint8_t> data(good.begin() + ui::kBlockHeaderSize, good.begin() + ui::kBlockHeaderSize + header.DataSize);
  return ui::MakeBlock(header.FlashOffset, {}, data, 0, OtherKey());
}
std::vector<uint8_t> NoSignatureRecord(const std::vector<uint8_t> &good) {
  auto block = good;
  std::memset(block.data() + good.size() - ui::kBlockTrailerSize, 0, ui::kBlockTrailerSize);
  return block;
}

class FlashServiceBadBlockTest : public FlashServiceTest, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(FlashServiceBadBlockTest, IsRefusedCountedAndNotWritten) {
  const std::vector<uint8_t> good = Block(0x500000, Pattern(kBlock, 5));
  const std::vector<uint8_t> before = board->Flash().Contents();
  BeginWritePhase();
  HandOver(GetParam().make(good));

  EXPECT_EQ(board->Flash().Contents(), before);
  EXPECT_EQ(board->Service().BlocksWritten(), 0u);
  ASSERT_EQ(board->Service().BlocksRefused(), 1u);
  EXPECT_NE(board->Service().Refusals().at(0).find(GetParam().reason), std::string::npos)
      << board->Service().Refusals().at(0);

  HandOver(good);  // the service goes on taking good blocks
  EXPECT_EQ(board->Service().BlocksWritten(), 1u);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Blocks, FlashServiceBadBlockTest,
                         ::testing::Values(BadBlock{"BodyByte", FlipBodyByte, "bad signature"},
                                           BadBlock{"HeaderOffset", FlipHeaderOffset, "bad signature"},
                                           BadBlock{"SignatureByte", FlipSignatureByte, "bad signature"},
                                           BadBlock{"OtherKey", OtherKeysBlock, "another key"},
                                           BadBlock{"NoRecord", NoSignatureRecord, "no signature record"}),
                         [](const auto &info) { return std::string(info.param.name); });

// 0xFF8000 + 0x10000 is 0x1008000, which is 0x8000 past the 16 MiB part. The block is properly
// signed and its first half would fit, yet nothing may be written.
TEST_F(FlashServiceTest, BlockRunningPastThePartIsRefused) {
  BeginWritePhase();
  HandOver(Block(0xFF8000, Pattern(kBlock, 1)));
  EXPECT_EQ(board->Service().BlocksWritten(), 0u);
  EXPECT_NE(board->Service().Refusals().at(0).find("past the flash part"), std::string::npos);
}

TEST_F(FlashServiceTest, BlockTooLargeForTheBufferIsRefused) {
  // Header claims a body reaching the trailer slot; what lies in the buffer
  // is never looked at as a block.
  std::vector<uint8_t> block = Block(0x0, Pattern(kBlock, 1));
  auto *header = reinterpret_cast<PACKAGE_BLOCK_HEADER *>(block.data());
  // Only the claimed size grows; the vector does not, so HandOver still copies a small body. The
  // header plus 0x1D8000 bytes would run into the trailer slot. The edit also spoils the
  // signature, so the expected text shows that the size is checked first.
  header->DataSize = 0x1D8000;
  BeginWritePhase();
  HandOver(block);
  EXPECT_EQ(board->Service().BlocksWritten(), 0u);
  EXPECT_NE(board->Service().Refusals().at(0).find("do not fit"), std::string::npos);
}

TEST_F(FlashServiceTest, UnalignedBlockKeepsTheBytesAroundIt) {
  // Raw access puts the old bytes in place without an erase or a write phase.
  auto &raw = board->Flash().RawContents();
  const std::vector<uint8_t> old = Pattern(0x3000, 77);
  std::memcpy(raw.data() + 0x200000, old.data(), old.size());
  const std::vector<uint8_t> data = Pattern(0x1100, 150);

  BeginWritePhase();
  // Covers 0x200F00 up to 0x202000: it starts inside a 4 KiB sector and ends on a sector boundary.
  // Erasing the first sector would lose its first 0xF00 bytes unless the service puts them back,
  // and the sector at 0x202000 must stay untouched.
  HandOver(Block(0x200F00, data));

  EXPECT_EQ(std::memcmp(FlashAt(0x200000), old.data(), 0xF00), 0);
  EXPECT_EQ(std::memcmp(FlashAt(0x200F00), data.data(), data.size()), 0);
  EXPECT_EQ(std::memcmp(FlashAt(0x202000), old.data() + 0x2000, 0x1000), 0);
}

TEST_F(FlashServiceTest, EraseAndProgramTimeRunsOnTheVirtualClock) {
  BeginWritePhase();
  // Read after the phase has opened, so that SMI's time is not counted.
  const uint64_t start = platform->Time().NowNs();
  HandOver(Block(0x700000, Pattern(kBlock, 8)));
  const uint64_t spent = platform->Time().NowNs() - start;
  // One 64 KiB block erase and 256 page programs.
  const uint64_t expected = pb::kBlockEraseNs + 256 * pb::kPageProgramNs;
  EXPECT_GE(spent, expected);
  // Leaves up to 1 ms for time spent outside the flash part; BusyNs must match exactly.
  EXPECT_LT(spent, expected + 1'000'000);
  EXPECT_EQ(board->Service().BusyNs(), expected);
}

}  // namespace
}  // namespace boardtest
