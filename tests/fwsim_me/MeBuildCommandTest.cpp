// fwsim me build as a person runs it: the image it writes is read back with
// the board's ME's own partition reader (versions, variant keys, CRCs) and
// the table read field by field; a description it cannot build is refused
// with exit 3, the reason, and no file written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include "board/MeImage.h"
}
#include "board/BoardFixture.h"
#include "platform/board/MePartitionCheck.h"
#include "platform/core/Files.h"
#include "support/ByteAccess.h"
#include "support/CaseName.h"
#include "support/FwsimRun.h"

namespace fwsimmetest {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
namespace pb = platform::board;
namespace ui = platform::updateimage;
using fwtest::FwsimRun;
using fwtest::RunFwsim;

class MeBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boardtest::ScratchDir("fwsim-me");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Files of a failed test stay for inspection; the SetUp of the next test removes them.
    if (!HasFailure()) fs::remove_all(dir);
  }

  FwsimRun Build(const std::string &description, std::vector<std::string> extra = {}) {
    platform::WriteTextFile(dir / "me.json", description);
    std::vector<std::string> args = {"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFwsim(args);
  }
  std::vector<uint8_t> Image() const { return platform::ReadBinaryFile(dir / "me.bin"); }

  fs::path dir;
};

struct TableEntry {
  std::string name;
  uint32_t offset, length;
};

std::vector<TableEntry> ReadTable(const std::vector<uint8_t> &image) {
  std::vector<TableEntry> entries;
  if (image.size() < ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER)) return entries;
  EXPECT_EQ(fwtest::At<uint32_t>(image.data(), ME_FPT_HEADER_OFFSET), ME_FPT_SIGNATURE);
  const uint32_t count = fwtest::At<uint32_t>(image.data(), ME_FPT_HEADER_OFFSET + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) + i * sizeof(ME_FPT_ENTRY);
    if (at + sizeof(ME_FPT_ENTRY) > image.size()) {
      ADD_FAILURE() << "entry " << i << " runs past the image";
      break;
    }
    entries.push_back({pb::FourCcText(fwtest::At<uint32_t>(image.data(), at)),
                       fwtest::At<uint32_t>(image.data(), at + 8), fwtest::At<uint32_t>(image.data(), at + 12)});
  }
  return entries;
}

// The one partition at [offset, offset + length) as the ME reads it.
pb::ReceivedPartition ReadPartition(const std::vector<uint8_t> &image, uint32_t offset, uint32_t length) {
  // Widened to 64 bits so that the sum cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and
  // pass.
  EXPECT_LE(uint64_t{offset} + length, image.size());
  // The walk sees this slice alone, so finding exactly one partition shows that the table's length
  // covers it and does not take in the next one.
  const pb::PartitionWalk walk = pb::WalkPartitions(std::span(image).subspan(offset, length));
  EXPECT_EQ(walk.problem, "");
  EXPECT_EQ(walk.partitions.size(), 1u);
  // An empty walk has already been recorded as a failure; the default value keeps [0] off an empty
  // vector.
  return walk.partitions.empty() ? pb::ReceivedPartition{} : walk.partitions[0];
}

TEST_F(MeBuildTest, TheTableListsEveryPartitionWithItsVersionAndKey) {
  const FwsimRun run = Build(R"({"partitions":[
      {"name":"FTPR","version":"16.1.25.1932","variant_key":0},
      {"name":"NFTP","version":"16.1.30.2000"},
      {"name":"LOCL","version":"1.2.3.65535","variant_key":17,"body_size":4096}]})");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<uint8_t> image = Image();
  const std::vector<TableEntry> table = ReadTable(image);
  ASSERT_EQ(table.size(), 3u);
  // NFTP's description gives no variant_key, so 0 is the expected default. The 65535 in LOCL's
  // version is the largest part accepted.
  const struct {
    const char *name;
    pb::MeVersion version;
    uint32_t key;
  } want[] = {{"FTPR", {16, 1, 25, 1932}, 0}, {"NFTP", {16, 1, 30, 2000}, 0}, {"LOCL", {1, 2, 3, 65535}, 17}};
  uint32_t end = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(table[i].name, want[i].name);
    // Gaps are allowed, overlap is not. end starts at 0 and moves to the end of the partition just
    // read, so this also requires the table to be in ascending order.
    EXPECT_GE(table[i].offset, end) << "partitions overlap";
    const pb::ReceivedPartition p = ReadPartition(image, table[i].offset, table[i].length);
    EXPECT_EQ(p.name, want[i].name);
    EXPECT_EQ(p.version, want[i].version);
    EXPECT_EQ(p.variantKey, want[i].key);
    EXPECT_EQ(p.length, table[i].length) << "extension 22 and the table disagree";
    end = table[i].offset + table[i].length;
  }
  EXPECT_EQ(end, image.size()) << "nothing follows the last partition without extra variants";
  // 16 + 24 + 128 + 88 = 256 bytes come before the filler, so the length is 256 + 4096 = 4352.
  // Filler thus starts 0x100 into a partition, which is where the extra-variant test compares
  // bytes.
  EXPECT_EQ(table[2].length, 16u + 24 + 128 + 88 + 4096) << "body_size is the filler after the manifest";
}

TEST_F(MeBuildTest, ExtraVariantsLieAfterTheTableAndOutsideIt) {
  const FwsimRun run = Build(R"({"partitions":[{"name":"FTPR","version":"16.1.25.1932"},
      {"name":"LOCL","version":"16.1.25.1932","variant_key":17}],
    "extra_variants":[{"name":"LOCL","version":"16.1.25.1932","variant_key":18},
                      {"name":"LOCL","version":"16.1.25.1932","variant_key":19}]})");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<uint8_t> image = Image();
  const std::vector<TableEntry> table = ReadTable(image);
  ASSERT_EQ(table.size(), 2u);
  // The table describes nothing past this point; the walk below has to find both extra variants
  // from the bytes alone.
  const uint32_t tableEnd = table[1].offset + table[1].length;
  ASSERT_LT(tableEnd, image.size());
  const pb::PartitionWalk past = pb::WalkPartitions(std::span(image).subspan(tableEnd));
  EXPECT_EQ(past.problem, "");
  ASSERT_EQ(past.partitions.size(), 2u);
  EXPECT_EQ(past.partitions[0].variantKey, 18u);
  EXPECT_EQ(past.partitions[1].variantKey, 19u);
  // Each variant carries its own bytes.
  EXPECT_NE(std::memcmp(image.data() + table[1].offset + 0x100, image.data() + tableEnd + 0x100, 0x100), 0);
}

TEST_F(MeBuildTest, BareCpdIsThatPartitionAloneThenTheExtraVariants) {
  const FwsimRun run = Build(R"({"partitions":[{"name":"FTPR","version":"16.1.25.1932"},
      {"name":"WCOD","version":"16.2.0.7","variant_key":33}],
    "extra_variants":[{"name":"WCOD","version":"16.2.0.7","variant_key":34}],
    "bare_cpd":"WCOD"})",
                             {"--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<uint8_t> image = Image();
  ASSERT_GE(image.size(), 4u);
  // No table precedes the partition: the directory signature is the first thing in the file. The
  // size check above keeps this 4-byte read inside the image.
  EXPECT_EQ(fwtest::At<uint32_t>(image.data(), 0), ME_CPD_SIGNATURE);
  const pb::PartitionWalk walk = pb::WalkPartitions(image);
  EXPECT_EQ(walk.problem, "");
  // FTPR is listed in the description but is not written; what remains is WCOD with key 33 and
  // then the extra variant with key 34.
  ASSERT_EQ(walk.partitions.size(), 2u);
  EXPECT_EQ(walk.partitions[0].name, "WCOD");
  EXPECT_EQ(walk.partitions[0].variantKey, 33u);
  EXPECT_EQ(walk.partitions[1].variantKey, 34u);
  const nlohmann::json j = run.Json();
  EXPECT_EQ(j["layout"], "bare_cpd");
  EXPECT_EQ(j["size"], image.size());
  ASSERT_EQ(j["partitions"].size(), 1u);
  EXPECT_EQ(j["partitions"][0]["name"], "WCOD");
  EXPECT_EQ(j["extra_variants"][0]["variant_key"], 34);
}

TEST_F(MeBuildTest, TableEntriesPadTheTableWithEntriesThatMatchNothing) {
  // 57 is the largest count accepted; 58 is among the refusals. One entry is real and the other 56
  // must have length 0.
  const FwsimRun run = Build(R"({"partitions":[{"name":"FTPR","version":"16.1.25.1932"}],"table_entries":57})");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<TableEntry> table = ReadTable(Image());
  ASSERT_EQ(table.size(), 57u);
  EXPECT_EQ(table[0].name, "FTPR");
  for (size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i].length, 0u) << i;
}

TEST_F(MeBuildTest, JsonReportsWhatWasWritten) {
  const FwsimRun run =
      Build(R"({"partitions":[{"name":"FTPR","version":"16.1.25.1932","variant_key":5}]})", {"--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json j = run.Json();
  EXPECT_EQ(j["output"], (dir / "me.bin").string());
  EXPECT_EQ(j["size"], Image().size());
  EXPECT_EQ(j["layout"], "fpt");
  EXPECT_EQ(j["partitions"], nlohmann::json::parse(R"([{"name":"FTPR","version":"16.1.25.1932","variant_key":5}])"));
  EXPECT_EQ(j["extra_variants"], nlohmann::json::array());
}

struct RefusalCase {
  const char *name;
  const char *description;
  const char *reason;  // part of the message
};

// Numbers sit one past their limits: 65536 for a version part, 4294967296 (2^32) for a key, 58
// table entries, 16777217 bytes (16 MiB + 1) for a body. In ImagePast32MiB both bodies are exactly
// 16 MiB and so within the body limit; together they make 32 MiB, and the table and manifests push
// the image over.
const RefusalCase kRefusals[] = {
    {"NotJson", R"({"partitions":[)", "not JSON"},
    {"NotAnObject", R"([1,2])", "not a JSON object"},
    {"NoPartitions", R"({})", "no \"partitions\""},
    {"EmptyPartitions", R"({"partitions":[]})", "is empty"},
    {"UnknownMember", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4"}],"extra":1})", "unknown member \"extra\""},
    {"UnknownPartitionMember", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4","key":1}]})",
     "unknown member \"key\""},
    {"NameTooLong", R"({"partitions":[{"name":"FTPRX","version":"1.2.3.4"}]})", "not 4 printable characters"},
    {"NameWithASpace", R"({"partitions":[{"name":"FT R","version":"1.2.3.4"}]})", "not 4 printable characters"},
    {"NoVersion", R"({"partitions":[{"name":"FTPR"}]})", "needs a \"version\""},
    {"ThreePartVersion", R"({"partitions":[{"name":"FTPR","version":"1.2.3"}]})", "is not four numbers"},
    {"VersionPart65536", R"({"partitions":[{"name":"FTPR","version":"1.2.3.65536"}]})", "is not four numbers"},
    {"NegativeKey", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4","variant_key":-1}]})", "variant_key"},
    {"KeyPast32Bits", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4","variant_key":4294967296}]})",
     "variant_key"},
    {"NameTwice", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4"},{"name":"FTPR","version":"1.2.3.5"}]})",
     "listed twice"},
    {"BareCpdNotListed", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4"}],"bare_cpd":"WCOD"})",
     "not a listed partition"},
    {"FiftyEightEntries", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4"}],"table_entries":58})", "57"},
    {"BodyPast16MiB", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4","body_size":16777217}]})", "16 MiB"},
    {"ImagePast32MiB",
     R"({"partitions":[{"name":"AAAA","version":"1.2.3.4","body_size":16777216},
                       {"name":"BBBB","version":"1.2.3.4","body_size":16777216}]})",
     "32 MiB"},
};

class MeBuildRefusal : public MeBuildTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MeBuildRefusal, SaysWhyAndWritesNothing) {
  const FwsimRun run = Build(GetParam().description, {"--json"});
  EXPECT_EQ(run.exitCode, 3);
  // The reason must reach standard error even with --json, as well as the JSON message.
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  const nlohmann::json j = run.Json();
  EXPECT_EQ(j["error"]["command"], "me build");
  EXPECT_EQ(j["error"]["exit_code"], 3);
  EXPECT_NE(j["error"]["message"].get<std::string>().find(GetParam().reason), std::string::npos);
  // SetUp left the directory empty, so an me.bin here could come only from this run.
  EXPECT_FALSE(fs::exists(dir / "me.bin"));
}

INSTANTIATE_TEST_SUITE_P(Descriptions, MeBuildRefusal, ::testing::ValuesIn(kRefusals), fwtest::CaseName());

TEST_F(MeBuildTest, AMissingDescriptionIsBadInputAndNoOutputIsAUsageError) {
  const FwsimRun missing = RunFwsim({"me", "build", (dir / "absent.json").string(), "-o", (dir / "me.bin").string()});
  EXPECT_EQ(missing.exitCode, 3) << missing.err;
  EXPECT_NE(missing.err.find("absent.json"), std::string::npos) << missing.err;
  platform::WriteTextFile(dir / "me.json", R"({"partitions":[{"name":"FTPR","version":"1.2.3.4"}]})");
  const FwsimRun noOutput = RunFwsim({"me", "build", (dir / "me.json").string()});
  EXPECT_EQ(noOutput.exitCode, 2);
  const FwsimRun noAction = RunFwsim({"me"});
  EXPECT_EQ(noAction.exitCode, 2);
}

}  // namespace
}  // namespace fwsimmetest
