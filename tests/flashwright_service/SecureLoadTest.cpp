// Secure load as the SMM side sees it: which images are refused before any
// SMI, how the signed area is found and uploaded, and the verification.
#include <cstddef>
#include <cstring>
#include <optional>

#include "ServiceFixture.h"
#include "support/CaseName.h"

namespace fwtest {
namespace {

using fwtest::PrintTo;

using fixtures::UpdateImageBuilder;

// The capsule GUID with its last byte changed.
constexpr EFI_GUID kOtherGuid = [] {
  EFI_GUID guid = gSignedCapsuleGuid;
  // XOR with a nonzero value changes the byte whatever it held, so the result can never equal the
  // real GUID.
  guid.Data4[7] ^= 0x03;
  return guid;
}();

// A row whose build is null stands for a null image pointer; the other rows build their image when
// the test runs.
struct RefusedCase {
  const char *name;
  std::vector<uint8_t> (*build)();
};

const RefusedCase kRefused[] = {
    {"NullImage", nullptr},
    {"NoMagic", [] { return UpdateImageBuilder().WithoutMagic().SignedHeader(0xD10000).Build(); }},
    {"NoCapsuleHeader", [] { return UpdateImageBuilder().Build(); }},
    {"HeaderSizeNot0x800", [] { return UpdateImageBuilder().SignedHeader(0xD10000, 0x801).Build(); }},
    {"LargeHeaderSizeNot0x800", [] { return UpdateImageBuilder().SignedHeader(0x1320000, 0x400).Build(); }},
    {"OtherGuid", [] { return UpdateImageBuilder().SignedHeader(0xD10000, 0x800, kOtherGuid).Build(); }},
    {"HeaderOffByOne",
     [] {
       auto image = UpdateImageBuilder::Small();
       std::memmove(image.data() + 0xD0F701, image.data() + 0xD0F700, 20);
       return image;
     }},
};

class RefusedImageTest : public ServiceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedImageTest, RefusedBeforeAnySmiInEitherPass) {
  const auto image = GetParam().build ? GetParam().build() : std::vector<uint8_t>{};
  const void *data = GetParam().build ? image.data() : nullptr;
  struct Pass {
    uint32_t revision, flags;
    bool validate;
  };
  const Pass passes[] = {{0x0202, UPDATE_FLAG_VERIFY_IN_VALIDATE, true},
                         {0x0102, 0, true},
                         {0x0102, 0, false},
                         {0x0202, UPDATE_FLAG_VERIFY_IN_VALIDATE, false}};
  for (const Pass &p : passes) {
    app_->SetCallerRevision(p.revision);
    uint32_t result = p.validate ? Validate(data, p.flags) : Update(data, p.flags);
    EXPECT_EQ(result, UPDATE_ERR_SECURE_LOAD);
    EXPECT_EQ(app_->StatusText(), "Failed to securely load BIOS.");
    EXPECT_TRUE(smm_->Requests().empty());
    ExpectOnlyOfbdBuffersLive();
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RefusedImageTest, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

struct LayoutCase {
  const char *name;
  std::vector<uint8_t> (*build)();
  uint32_t signedArea;
};

// signedArea is the number of bytes, counted from the start of the image, that must reach the SMM
// side. The small header wins when both are good; one with a wrong size or GUID counts as absent,
// and the large one is then tried.
const LayoutCase kLayouts[] = {
    {"Small", [] { return UpdateImageBuilder::Small(); }, 0xD10000},
    {"Large", [] { return UpdateImageBuilder::Large(); }, 0x1320000},
    {"BothHeadersCountAsSmall",
     [] { return UpdateImageBuilder().SignedHeader(0xD10000).SignedHeader(0x1320000).Build(); }, 0xD10000},
    {"BadSmallSizeFallsToLarge",
     [] { return UpdateImageBuilder().SignedHeader(0xD10000, 0x1000).SignedHeader(0x1320000).Build(); }, 0x1320000},
    {"BadSmallGuidFallsToLarge",
     [] { return UpdateImageBuilder().SignedHeader(0xD10000, 0x800, kOtherGuid).SignedHeader(0x1320000).Build(); },
     0x1320000},
};

class SignedAreaTest : public ServiceTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SignedAreaTest, UploadsTheSignedAreaInWholeChunksThenVerifiesIt) {
  const auto image = GetParam().build();
  const uint32_t area = GetParam().signedArea;
  app_->SetCallerRevision(0x0202);
  ASSERT_EQ(Validate(image.data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);

  const auto uploads = smm_->Uploads();
  // Both areas are whole multiples of 0x10000: 0xD10000 gives 209 chunks and 0x1320000 gives 306.
  // The ASSERT also guards the use of uploads[0] and back() below.
  ASSERT_EQ(uploads.size(), area / 0x10000u);
  const auto *transfer = platform_->Memory().Find(reinterpret_cast<void *>(uploads[0].chunkBuffer));
  ASSERT_NE(transfer, nullptr) << "the chunk buffer is a live pool buffer";
  EXPECT_EQ(transfer->size, 0x10000u);
  EXPECT_EQ(transfer->type, EfiRuntimeServicesData);
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(uploads[i].headerValid);
    EXPECT_EQ(uploads[i].chunkOffset, i * 0x10000u);
    EXPECT_EQ(uploads[i].chunkLength, 0x10000u);
    // The driver sets the status to 1 before the SMI, so a chunk the SMM side never answers reads
    // as refused.
    EXPECT_EQ(uploads[i].statusSent, 1u);
    // A single transfer buffer is refilled for each chunk, so the SMM side has to take the data
    // while the SMI is being handled.
    EXPECT_EQ(uploads[i].chunkBuffer, uploads[0].chunkBuffer);
  }
  EXPECT_EQ(uploads.back().chunkOffset, area - 0x10000u);
  ASSERT_EQ(smm_->Uploaded().size(), area);
  // The sizes are asserted equal first, so the comparison cannot run past the uploaded bytes.
  EXPECT_EQ(std::memcmp(smm_->Uploaded().data(), image.data(), area), 0) << "the SMM side holds the signed area";

  const auto verifies = smm_->Verifies();
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].areaSize, area);
  EXPECT_EQ(smm_->Requests().back().opCode, OFBD_OP_VERIFY) << "verification after the last chunk";

  // Every request: a byte write of 0x26 carrying only the request buffer's address.
  const uint64_t ofbd = reinterpret_cast<uint64_t>(OfbdBuffer());
  ASSERT_NE(ofbd, 0u);
  for (const SmiRequest &r : smm_->Requests()) {
    EXPECT_EQ(r.command, SMI_CMD_OFBD);
    EXPECT_EQ(r.width, 1u);
    ASSERT_TRUE(r.hasRegisters);
    EXPECT_EQ(r.buffer, ofbd);
    // The OR is zero only if every part is. EDX's lower half is masked out because the x86 OUT
    // instruction takes its port number in DX.
    EXPECT_EQ(r.registers.Esi | r.registers.Edi | r.registers.Ebp | (r.registers.Edx & 0xFFFF0000u), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SignedAreaTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

using VerifyRecordTest = ServiceTest;

TEST_F(VerifyRecordTest, RecordAsSent) {
  struct Case {
    uint32_t revision, flags;
    uint8_t mode;
  };
  // 0xFFFFFF6F ends in 0110 1111, so bits 4 and 7 are clear and the rest are set. With bit 4 clear
  // the mode is 2, the same as for flags 0.
  const Case cases[] = {{0x0202, UPDATE_FLAG_VERIFY_IN_VALIDATE, 4}, {0x0102, 0, 2}, {0x01FF, 0xFFFFFF6Fu, 2}};
  for (const Case &c : cases) {
    smm_->ClearRequests();
    app_->SetCallerRevision(c.revision);
    ASSERT_EQ(Validate(SmallImage().data(), c.flags), UPDATE_OK);
    const auto verifies = smm_->Verifies();
    ASSERT_EQ(verifies.size(), 1u);
    const auto &r = verifies[0].record;
    ASSERT_EQ(r.size(), 34u);
    // Starting from zeros makes the comparison cover the 28 bytes that are not filled in below,
    // which must all be sent as 0.
    uint8_t expected[34] = {};
    expected[0] = c.mode;
    expected[1] = 7;
    const uint32_t area = 0xD10000;
    // Offset 21 is not aligned for a uint32_t, hence memcpy. On a little-endian machine 0xD10000
    // becomes 00 00 D1 00.
    std::memcpy(expected + 21, &area, 4);
    EXPECT_EQ(std::memcmp(r.data(), expected, sizeof expected), 0) << "mode " << int(c.mode);
    EXPECT_TRUE(verifies[0].headerValid);
  }
}

using SmmAnswerTest = ServiceTest;

TEST_F(SmmAnswerTest, RefusedChunkEndsTheUpload) {
  struct Case {
    size_t refused;
    std::optional<uint8_t> answer;  // status the SMM side writes; nullopt: it leaves the 1
  };
  // Any status but 0 refuses the chunk.
  const Case cases[] = {{0, std::nullopt}, {5, std::nullopt}, {208, std::nullopt}, {5, uint8_t{2}}, {0, uint8_t{0xFF}}};
  for (const Case &c : cases) {
    const size_t refused = c.refused;
    SCOPED_TRACE(refused);
    // A fresh boot drops the previous row's refused offset and its request hook, which refers to
    // locals of that iteration.
    Reboot(true);
    // Chunk 5 starts at 0x50000; 208 is the last of the 209 chunks, so the refusals cover the
    // start, the middle and the end.
    const uint32_t offset = static_cast<uint32_t>(refused * OFBD_TRANSFER_SIZE);
    smm_->RefuseChunkAt(offset);
    if (c.answer) {
      // The refusal leaves the status byte as it is; put the answer there first.
      smm_->OnRequest([&](const SmiRequest &r) {
        if (r.opCode != OFBD_OP_UPLOAD || r.chunkOffset != offset) return;
        // r.buffer is the address of the live request buffer, so writing through it changes the
        // record the driver reads back after the SMI.
        auto *record = reinterpret_cast<uint8_t *>(r.buffer) + OFBD_RECORD_OFFSET;
        record[offsetof(OFBD_UPLOAD_RECORD, Status)] = *c.answer;
      });
    }
    app_->SetCallerRevision(0x0202);
    EXPECT_EQ(Validate(SmallImage().data(), UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_ERR_SECURE_LOAD);
    EXPECT_EQ(app_->StatusText(), "Failed to securely load BIOS.");
    // The refused chunk was itself sent and is counted: refusing index 5 gives 6 uploads.
    EXPECT_EQ(smm_->Uploads().size(), refused + 1) << "the remaining chunks are not sent";
    EXPECT_TRUE(smm_->Verifies().empty());
    ExpectOnlyOfbdBuffersLive();
  }
}

TEST_F(SmmAnswerTest, RejectedVerification) {
  struct Case {
    uint32_t revision, flags;
    bool validate;
  };
  // Verification in the validation pass, and in the update pass.
  const Case cases[] = {{0x0202, UPDATE_FLAG_VERIFY_IN_VALIDATE, true}, {0x0102, 0, false}, {0x0101, 0, false}};
  for (const Case &c : cases) {
    for (uint8_t status : {uint8_t{1}, uint8_t{0xFF}}) {
      // Cleared for each status, so that back() below belongs to this run and not to an earlier
      // one.
      smm_->ClearRequests();
      smm_->AnswerVerifications(status);
      app_->SetCallerRevision(c.revision);
      uint32_t result = c.validate ? Validate(SmallImage().data(), c.flags) : Update(SmallImage().data(), c.flags);
      EXPECT_EQ(result, UPDATE_ERR_SECURITY_VERIFY);
      EXPECT_EQ(app_->StatusText(), "Security verification failed.");
      ASSERT_FALSE(smm_->Requests().empty());
      EXPECT_EQ(smm_->Requests().back().opCode, OFBD_OP_VERIFY) << "nothing after the verdict";
      ExpectOnlyOfbdBuffersLive();
    }
  }
}

}  // namespace
}  // namespace fwtest
