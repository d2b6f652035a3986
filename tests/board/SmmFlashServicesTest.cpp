// The OFBD handler behind SMI 0x26: header checks, chunk uploads and the
// verification of the uploaded signed area.
#include "BoardFixture.h"
#include "platform/updateimage/SignedArea.h"
#include "support/CaseName.h"

namespace boardtest {
namespace {

using fwtest::PrintTo;

// Sends SMI 0x26 requests through one OFBD buffer and checks the status byte the handler leaves
// there, along with the board's own record of uploads and refusals. Operation 2 passes a chunk by
// way of the transfer buffer, and operation 8 asks for verification of what has been uploaded so
// far. An area therefore has to be uploaded from offset zero, in order, before Verify can pass.
// SetUp writes the header once; Upload and Verify refill only the operation code and the record
// behind it.
constexpr uint8_t kOfbd = 0x26;
constexpr uint32_t kSmall = ui::kSmallSignedArea;
constexpr uint32_t kLarge = ui::kLargeSignedArea;
constexpr uint32_t kChunk = 0x10000;

// Offsets in the OFBD buffer: header fields, then the record at 28.
constexpr size_t kOpCode = 22, kRecord = 28;
// The upload record takes 17 bytes: an 8-byte address, two 4-byte numbers and the status at buffer
// offset 44.
constexpr size_t kUploadAddress = kRecord + 0, kUploadOffset = kRecord + 8, kUploadLength = kRecord + 12,
                 kUploadStatus = kRecord + 16;
// The kind and size fields fall on odd offsets, 29 and 49, so they must be written bytewise.
constexpr size_t kVerifyMode = kRecord + 0, kVerifyKind = kRecord + 1, kVerifySize = kRecord + 21,
                 kVerifyStatus = kRecord + 29;

// Copies bytes because fields may be unaligned. Callers name T explicitly, since a plain literal
// would be an int and write four bytes even into a 16-bit field.
template <typename T>
void Put(uint8_t *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// A signed area of the given size: erased bytes, a marker at the start and
// the capsule header with its signature at the end.
std::vector<uint8_t> SignedArea(uint32_t size, const ui::RsaKey &key) {
  std::vector<uint8_t> area(size, 0xFF);
  std::memcpy(area.data() + 8, "_ZELPFAT", 8);
  // Signing comes last: the signature covers the marker, so a later change would invalidate it.
  ui::SignSignedArea(area, key);
  return area;
}

class SmmTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ofbd = Allocate(540);
    transfer = Allocate(kChunk);
    WriteHeader(ofbd);
  }

  // Fills the fields the handler checks. The last one ends at byte 21, just before the operation
  // code, which is left to Upload and Verify.
  static void WriteHeader(uint8_t *buffer) {
    Put<uint32_t>(buffer + 0, 0x4442464F);
    Put<uint16_t>(buffer + 6, 28);
    Put<uint32_t>(buffer + 8, 0x00400000);
    Put<uint16_t>(buffer + 14, 18);
    Put<uint32_t>(buffer + 18, 0x00020172);
  }

  // One chunk as the driver sends it; returns the status byte afterwards.
  uint8_t Upload(const uint8_t *source, uint32_t offset, uint32_t length) {
    std::memset(ofbd + kRecord, 0, 17);
    Put<uint64_t>(ofbd + kUploadAddress, reinterpret_cast<uint64_t>(transfer));
    Put<uint32_t>(ofbd + kUploadOffset, offset);
    Put<uint32_t>(ofbd + kUploadLength, length);
    // Preset to failure, so 0 can only come from the handler accepting the chunk.
    ofbd[kUploadStatus] = 1;
    ofbd[kOpCode] = 2;
    // The copy is capped at the transfer buffer's size while the record keeps the requested
    // length, so an oversized request can be tested without overrunning the buffer.
    std::memcpy(transfer, source, std::min(length, kChunk));
    Smi(kOfbd, ofbd);
    return ofbd[kUploadStatus];
  }

  // The area's size must be a multiple of kChunk, because each step reads a full chunk. The first
  // chunk, at offset zero, replaces any earlier upload.
  void UploadAll(const std::vector<uint8_t> &area) {
    for (uint32_t offset = 0; offset < area.size(); offset += kChunk) {
      ASSERT_EQ(Upload(area.data() + offset, offset, kChunk), 0) << std::hex << offset;
    }
  }

  uint8_t Verify(uint32_t areaSize, uint8_t mode = 4, uint32_t kind = 7) {
    // Clears the status too. Unlike in Upload, an untouched status would read as a pass, so the
    // rejection tests rely on the handler writing a nonzero value.
    std::memset(ofbd + kRecord, 0, 34);
    ofbd[kVerifyMode] = mode;
    Put<uint32_t>(ofbd + kVerifyKind, kind);
    Put<uint32_t>(ofbd + kVerifySize, areaSize);
    ofbd[kOpCode] = 8;
    Smi(kOfbd, ofbd);
    return ofbd[kVerifyStatus];
  }

  uint8_t *ofbd = nullptr;
  uint8_t *transfer = nullptr;
};

struct HeaderFault {
  const char *name;
  size_t offset;
  uint8_t value;
};

class SmmHeaderTest : public SmmTest, public ::testing::WithParamInterface<HeaderFault> {};

TEST_P(SmmHeaderTest, BadHeaderRefusesUploadAndRejectsVerification) {
  // Stays in force for both requests below, since neither of them rewrites the header.
  ofbd[GetParam().offset] = GetParam().value;
  const std::vector<uint8_t> chunk(kChunk, 0xAB);

  EXPECT_EQ(Upload(chunk.data(), 0, kChunk), 1);
  EXPECT_TRUE(board->Smm().Uploaded().empty());
  EXPECT_NE(Verify(kSmall), 0);
  EXPECT_NE(board->Smm().LastRefusal().find("bad OFBD header"), std::string::npos);
}

// Each value is a near miss where the field is a number: 29 for 28, 0x41 for 0x40, 17 for 18 and
// 0x73 for 0x72.
INSTANTIATE_TEST_SUITE_P(Faults, SmmHeaderTest,
                         ::testing::Values(HeaderFault{"Signature", 0, 'X'}, HeaderFault{"RecordOffset", 6, 29},
                                           HeaderFault{"Fixed1", 10, 0x41}, HeaderFault{"Fixed2", 14, 17},
                                           HeaderFault{"Fixed3", 18, 0x73}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SmmTest, ChunksAreTakenInOrderOnly) {
  const std::vector<uint8_t> chunk(kChunk, 0x5A);
  EXPECT_EQ(Upload(chunk.data(), 0, kChunk), 0);
  EXPECT_EQ(Upload(chunk.data(), 2 * kChunk, kChunk), 1);  // skips a chunk
  EXPECT_EQ(Upload(chunk.data(), 0x8000, kChunk), 1);      // overlaps the first
  // Still accepted, so the two refusals neither moved the expected offset nor dropped the first
  // chunk.
  EXPECT_EQ(Upload(chunk.data(), kChunk, kChunk), 0);
  EXPECT_EQ(board->Smm().Uploaded().size(), 2u * kChunk);
  EXPECT_EQ(board->Smm().Stats().chunksRefused, 2u);
}

TEST_F(SmmTest, ChunkAtOffsetZeroStartsANewUpload) {
  std::vector<uint8_t> chunk(kChunk, 0x11);
  ASSERT_EQ(Upload(chunk.data(), 0, kChunk), 0);
  ASSERT_EQ(Upload(chunk.data(), kChunk, kChunk), 0);
  chunk.assign(kChunk, 0x22);
  ASSERT_EQ(Upload(chunk.data(), 0, kChunk), 0);
  // Compares size and bytes: 0x10000 bytes of 0x22, with nothing left of the earlier 0x20000.
  EXPECT_EQ(board->Smm().Uploaded(), chunk);
}

TEST_F(SmmTest, ChunkOfBadLengthIsRefused) {
  const std::vector<uint8_t> chunk(kChunk, 0);
  EXPECT_EQ(Upload(chunk.data(), 0, 0), 1);
  EXPECT_EQ(Upload(chunk.data(), 0, kChunk + 1), 1);
  EXPECT_TRUE(board->Smm().Uploaded().empty());
}

TEST_F(SmmTest, ChunkBeyondTheLargestSignedAreaIsRefused) {
  const std::vector<uint8_t> chunk(kChunk, 0);
  for (uint32_t offset = 0; offset < kLarge; offset += kChunk) ASSERT_EQ(Upload(chunk.data(), offset, kChunk), 0);
  // Offset and length are in order here, so only the size limit can refuse it.
  EXPECT_EQ(Upload(chunk.data(), kLarge, kChunk), 1);
  EXPECT_EQ(board->Smm().Uploaded().size(), kLarge);
}

TEST_F(SmmTest, ChunkFromAnUnreadableBufferIsRefused) {
  // Filled in by hand because Upload always passes the transfer buffer's address.
  Put<uint64_t>(ofbd + kUploadAddress, 0x7000'0000'0000ull);
  ofbd[kUploadStatus] = 1;
  Put<uint32_t>(ofbd + kUploadOffset, 0);
  Put<uint32_t>(ofbd + kUploadLength, kChunk);
  ofbd[kOpCode] = 2;
  Smi(kOfbd, ofbd);
  EXPECT_EQ(ofbd[kUploadStatus], 1);
}

TEST_F(SmmTest, VerificationPassesForTheBoardsSignatureInBothSizes) {
  for (uint32_t size : {kSmall, kLarge}) {
    UploadAll(SignedArea(size, BoardKey()));
    EXPECT_EQ(Verify(size, 4), 0) << std::hex << size << " " << board->Smm().LastRefusal();
    // Passes without another upload: verifying does not use up the area, and modes 2 and 4 are
    // both accepted.
    EXPECT_EQ(Verify(size, 2), 0) << std::hex << size;
  }
  // Two sizes times two modes.
  EXPECT_EQ(board->Smm().Stats().verificationsPassed, 4u);
}

TEST_F(SmmTest, VerificationRejectsAnyChangedByte) {
  const std::vector<uint8_t> good = SignedArea(kSmall, BoardKey());
  // Start, middle, the capsule header, the signature record, the last byte.
  for (uint32_t offset : {0u, 0x123456u, kSmall - 0x900 + 24, kSmall - 0x8E0 + 200, kSmall - 1}) {
    std::vector<uint8_t> area = good;
    area[offset] ^= 0x01;
    UploadAll(area);
    EXPECT_NE(Verify(kSmall), 0) << std::hex << offset;
  }
  // Shows that the flipped bytes caused the rejections, and that a failed verification does not
  // block a later upload.
  UploadAll(good);
  EXPECT_EQ(Verify(kSmall), 0);
}

TEST_F(SmmTest, VerificationRejectsAnotherKeysSignature) {
  UploadAll(SignedArea(kSmall, OtherKey()));
  EXPECT_NE(Verify(kSmall), 0);
  EXPECT_NE(board->Smm().LastRefusal().find("another key"), std::string::npos);
}

TEST_F(SmmTest, VerificationRejectsARequestThatDoesNotMatchTheUpload) {
  UploadAll(SignedArea(kSmall, BoardKey()));
  EXPECT_NE(Verify(kLarge), 0);        // more than was uploaded
  EXPECT_NE(Verify(kSmall, 3), 0);     // unknown mode
  EXPECT_NE(Verify(kSmall, 4, 6), 0);  // unknown kind
  EXPECT_EQ(Verify(kSmall), 0);
}

TEST_F(SmmTest, VerificationWithoutUploadIsRejected) { EXPECT_NE(Verify(kSmall), 0); }

TEST_F(SmmTest, UploadedAreaDoesNotSurviveAReboot) {
  UploadAll(SignedArea(kSmall, BoardKey()));
  Reboot(*board);
  // Reboot freed the old buffers, so both pointers must be replaced before use, and the new zeroed
  // buffer needs its header again.
  ofbd = Allocate(540);
  transfer = Allocate(kChunk);
  WriteHeader(ofbd);
  EXPECT_TRUE(board->Smm().Uploaded().empty());
  EXPECT_NE(Verify(kSmall), 0);
}

TEST_F(SmmTest, WriteSmisOpenAndCloseTheWritePhase) {
  uint8_t *arg = Allocate(17);
  EXPECT_FALSE(board->Smm().WritePhaseOpen());
  Smi(0x20, arg);
  EXPECT_TRUE(board->Smm().WritePhaseOpen());
  Smi(0x24, arg);
  EXPECT_FALSE(board->Smm().WritePhaseOpen());
  EXPECT_EQ(board->Smm().Stats().phaseBegins, 1u);
  EXPECT_EQ(board->Smm().Stats().phaseEnds, 1u);
}

}  // namespace
}  // namespace boardtest
