// The driver's ME image lookups, run directly (built as driver code) on
// buffers of exactly the size they are given: each edge case answers with
// its own MEU_* code, and a lookup that succeeds gives what the format says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flashwright/me/MeImage.h"
#include "support/CaseName.h"
#include "support/MeImageBuilder.h"

namespace metest {
namespace {

using Bytes = std::vector<uint8_t>;
using fwtest::BuildMeImage;
using fwtest::BuildMePartition;
using fwtest::MeImageSpec;
using fwtest::MePartitionSpec;

constexpr UINT32 kFtpr = ME_FOURCC('F', 'T', 'P', 'R');
constexpr UINT32 kNftp = ME_FOURCC('N', 'F', 'T', 'P');
constexpr UINT32 kLocl = ME_FOURCC('L', 'O', 'C', 'L');
constexpr UINT32 kWcod = ME_FOURCC('W', 'C', 'O', 'D');
constexpr UINT32 kPmcp = ME_FOURCC('P', 'M', 'C', 'P');
constexpr UINT32 kAbsent = ME_FOURCC('A', 'B', 'C', 'D');

// Where the builder's partitions hold their parts: the directory header,
// its one entry (the manifest's), the manifest header, then extension 22.
constexpr uint32_t kEntryAt = sizeof(ME_CPD_HEADER);
constexpr uint32_t kManifestAt = kEntryAt + sizeof(ME_CPD_ENTRY);
constexpr uint32_t kExtensionsAt = kManifestAt + sizeof(ME_MANIFEST_HEADER);
constexpr uint32_t kManifestWords = (sizeof(ME_MANIFEST_HEADER) + sizeof(ME_PARTITION_INFO_EXTENSION)) / 4;
constexpr uint32_t kBody = 0x200;

template <typename T>
void Put(Bytes &bytes, size_t at, T value) {
  ASSERT_LE(at + sizeof value, bytes.size());
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

Bytes Partition(const std::string &name, uint32_t key = 0, fwtest::MeVersion version = {16, 1, 30, 2000}) {
  return BuildMePartition(MePartitionSpec{name, version, key, kBody});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- ValidateFpt and FindFptEntry ----

struct FptRow {
  UINT32 name;
  UINT32 offset;
  UINT32 length;
};

// A table image of size bytes: 16 unread bytes, "$FPT", the entry count
// (count, or the number of rows), the rows (cut at size); zero elsewhere.
Bytes Fpt(const std::vector<FptRow> &rows, uint32_t size, std::optional<uint32_t> count = std::nullopt) {
  Bytes image(std::max<size_t>(size, ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) * (rows.size() + 1)), 0);
  Put(image, ME_FPT_HEADER_OFFSET, ME_FPT_SIGNATURE);
  Put(image, ME_FPT_HEADER_OFFSET + 4, count.value_or(static_cast<uint32_t>(rows.size())));
  for (size_t i = 0; i < rows.size(); ++i) {
    ME_FPT_ENTRY e{};
    e.Name = rows[i].name;
    e.Offset = rows[i].offset;
    e.Length = rows[i].length;
    Put(image, ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) + i * sizeof e, e);
  }
  image.resize(size);
  return image;
}

struct ValidateCase {
  const char *name;
  std::function<Bytes()> image;
  MEU_STATUS status;
  UINT32 fptEnd;  // on success
};

class ValidateFptTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateFptTest, AnswersWithItsCode) {
  const Bytes image = GetParam().image();
  const ME_FPT_HEADER *header = reinterpret_cast<const ME_FPT_HEADER *>(1);
  UINT32 end = 0xDEAD;
  EXPECT_EQ(ValidateFpt(image.data(), static_cast<UINT32>(image.size()), &header, &end), GetParam().status);
  if (GetParam().status == MEU_SUCCESS) {
    EXPECT_EQ(end, GetParam().fptEnd);
  } else {
    EXPECT_EQ(end, 0u);
  }
  // The header is handed out once the image can hold it, even when a later check fails.
  if (image.size() < 48) {
    EXPECT_EQ(header, nullptr);
  } else {
    EXPECT_EQ(reinterpret_cast<const UINT8 *>(header), image.data() + ME_FPT_HEADER_OFFSET);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateFptTest,
    ::testing::Values(
        ValidateCase{"BuiltImage",
                     [] {
                       return BuildMeImage(fwtest::MeSpecAt({1, 2, 3, 4}));
                     },
                     MEU_SUCCESS, static_cast<UINT32>(BuildMeImage(fwtest::MeSpecAt({1, 2, 3, 4})).size())},
        ValidateCase{"Size47", [] { return Bytes(47, 0); }, MEU_IMAGE_BOUNDS, 0},
        ValidateCase{"Size48WithoutMagic", [] { return Bytes(48, 0); }, MEU_NO_FPT, 0},
        ValidateCase{"Size60WithoutMagic", [] { return Bytes(60, 0); }, MEU_NO_FPT, 0},
        ValidateCase{"Size48WithMagicButNoRoomForAnEntry", [] { return Fpt({}, 48, 1); }, MEU_IMAGE_BOUNDS, 0},
        ValidateCase{"NoEntries", [] { return Fpt({}, 0x100, 0); }, MEU_IMAGE_FORMAT, 0},
        ValidateCase{"FiftySevenEntries",
                     [] {
                       return Fpt({{kFtpr, 0, 0x10}}, 16 + 32 * 58, 57);
                     },
                     MEU_SUCCESS, 0x10},
        ValidateCase{"FiftyEightEntries",
                     [] {
                       return Fpt({{kFtpr, 0, 0x10}}, 16 + 32 * 59, 58);
                     },
                     MEU_IMAGE_FORMAT, 0},
        ValidateCase{"EntriesOneBytePastTheImage",
                     [] {
                       return Fpt({{kFtpr, 0, 1}, {kNftp, 0, 1}}, 16 + 32 * 3 - 1);
                     },
                     MEU_IMAGE_BOUNDS, 0},
        ValidateCase{"EntriesFillTheImage",
                     [] {
                       return Fpt({{kFtpr, 0, 1}, {kNftp, 0, 1}}, 16 + 32 * 3);
                     },
                     MEU_SUCCESS, 1},
        ValidateCase{"EntryWrapsAround",
                     [] {
                       return Fpt({{kFtpr, 0xFFFFFF00u, 0x200}}, 0x100);
                     },
                     MEU_IMAGE_FORMAT, 0},
        ValidateCase{"EntryEndsOneBytePastTheImage",
                     [] {
                       return Fpt({{kFtpr, 0x80, 0x81}}, 0x100);
                     },
                     MEU_IMAGE_FORMAT, 0},
        ValidateCase{"EntryEndsAtTheImageEnd",
                     [] {
                       return Fpt({{kFtpr, 0x80, 0x80}}, 0x100);
                     },
                     MEU_SUCCESS, 0x100},
        ValidateCase{"EndIsTheLargestNotTheLast",
                     [] {
                       return Fpt({{kFtpr, 0x100, 0x100}, {kNftp, 0x80, 0x10}}, 0x300);
                     },
                     MEU_SUCCESS, 0x200}),
    fwtest::CaseName());

struct FindEntryCase {
  const char *name;
  std::vector<FptRow> rows;
  std::optional<uint32_t> count;  // the header's count, when not the rows'
  UINT32 asked;
  int found;  // index of the row found, -1 for none
};

class FindFptEntryTest : public ::testing::TestWithParam<FindEntryCase> {};

TEST_P(FindFptEntryTest, FindsTheFirstNonEmptyEntryOfTheName) {
  const Bytes image = Fpt(GetParam().rows, 0x400, GetParam().count);
  const ME_FPT_HEADER *header;
  UINT32 end;
  ASSERT_EQ(ValidateFpt(image.data(), static_cast<UINT32>(image.size()), &header, &end), MEU_SUCCESS);
  const ME_FPT_ENTRY *entry = FindFptEntry(header, GetParam().asked);
  if (GetParam().found < 0) {
    EXPECT_EQ(entry, nullptr);
    return;
  }
  ASSERT_NE(entry, nullptr);
  const auto *first = reinterpret_cast<const ME_FPT_ENTRY *>(header + 1);
  EXPECT_EQ(entry - first, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindFptEntryTest,
    ::testing::Values(
        FindEntryCase{"OnlyEntry", {{kFtpr, 0x100, 0x10}}, {}, kFtpr, 0},
        FindEntryCase{
            "FirstOfTwoWithTheName", {{kNftp, 0, 8}, {kFtpr, 0x100, 0x10}, {kFtpr, 0x200, 0x10}}, {}, kFtpr, 1},
        FindEntryCase{"EmptyEntrySkipped", {{kFtpr, 0x100, 0}, {kFtpr, 0x200, 0x10}}, {}, kFtpr, 1},
        FindEntryCase{"OnlyAnEmptyEntry", {{kFtpr, 0x100, 0}}, {}, kFtpr, -1},
        FindEntryCase{"LastEntry", {{kNftp, 0, 8}, {kPmcp, 0, 8}, {kFtpr, 0x100, 0x10}}, {}, kFtpr, 2},
        FindEntryCase{"RowPastTheCount", {{kNftp, 0, 8}, {kFtpr, 0x100, 0x10}}, 1u, kFtpr, -1},
        FindEntryCase{"Absent", {{kNftp, 0, 8}}, {}, kFtpr, -1}),
    fwtest::CaseName());

// ---- FindManifest ----

struct ManifestCase {
  const char *name;
  std::function<void(Bytes &)> change;  // applied to an FTPR partition
  UINT32 length;                        // 0: the partition's size
  UINT32 asked;
  MEU_STATUS status;
  UINT32 offset;  // on success; 0: the builder's kManifestAt
  uint32_t body = kBody;
};

class FindManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(FindManifestTest, AnswersWithItsCode) {
  Bytes dir = BuildMePartition(MePartitionSpec{"FTPR", {16, 1, 30, 2000}, 0, GetParam().body});
  GetParam().change(dir);
  const UINT32 length = GetParam().length != 0 ? GetParam().length : static_cast<UINT32>(dir.size());
  UINT32 offset = 0xDEAD;
  EXPECT_EQ(FindManifest(dir.data(), length, GetParam().asked, &offset), GetParam().status);
  if (GetParam().status == MEU_SUCCESS) {
    EXPECT_EQ(offset, GetParam().offset != 0 ? GetParam().offset : kManifestAt);
  }
}

const uint32_t kPartitionSize = static_cast<uint32_t>(Partition("FTPR").size());
const auto kNoChange = [](Bytes &) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, FindManifestTest,
    ::testing::Values(
        ManifestCase{"Found", kNoChange, 0, kFtpr, MEU_SUCCESS, 0},
        ManifestCase{"Length15", kNoChange, 15, kFtpr, MEU_IMAGE_BOUNDS, 0},
        ManifestCase{"NotADirectory", [](Bytes &d) { d[0] = 'X'; }, 0, kFtpr, MEU_IMAGE_FORMAT, 0},
        ManifestCase{"DirectoryOfAnotherName", kNoChange, 0, kNftp, MEU_IMAGE_FORMAT, 0},
        ManifestCase{"NoEntries", [](Bytes &d) { Put<UINT32>(d, 4, 0); }, 0, kFtpr, MEU_IMAGE_BOUNDS, 0},
        // Room for 257 entries; the manifest's is the first.
        ManifestCase{"TwoHundredFiftySixEntries", [](Bytes &d) { Put<UINT32>(d, 4, 256); }, 0, kFtpr, MEU_SUCCESS, 0,
                     0x2000},
        ManifestCase{"TwoHundredFiftySevenEntries", [](Bytes &d) { Put<UINT32>(d, 4, 257); }, 0, kFtpr,
                     MEU_IMAGE_BOUNDS, 0, 0x2000},
        ManifestCase{"EntriesPastTheLength",
                     [](Bytes &d) {
                       Put<UINT32>(d, 4, 24);
                       d[10] = 0xF0;  // header length: 0xF0 + 24 entries of 24 bytes > the partition
                     },
                     0, kFtpr, MEU_IMAGE_BOUNDS, 0},
        ManifestCase{"NoManifestEntry", [](Bytes &d) { Put(d, kEntryAt + 4, ME_FOURCC('.', 'm', 'e', 't')); }, 0, kFtpr,
                     MEU_MANIFEST_NOT_FOUND, 0},
        ManifestCase{"ManifestEntryOfAnotherPartition", [](Bytes &d) { Put(d, kEntryAt, kNftp); }, 0, kFtpr,
                     MEU_MANIFEST_NOT_FOUND, 0},
        ManifestCase{"ManifestEntryNameNotEnded", [](Bytes &d) { Put<UINT32>(d, kEntryAt + 8, 1); }, 0, kFtpr,
                     MEU_MANIFEST_NOT_FOUND, 0},
        ManifestCase{"ManifestOffset127BeforeTheEnd",
                     [](Bytes &d) { Put<UINT32>(d, kEntryAt + 12, kPartitionSize - 127); }, 0, kFtpr, MEU_IMAGE_BOUNDS,
                     0},
        ManifestCase{"Manifest128BeforeTheEnd",
                     [](Bytes &d) {
                       Put<UINT32>(d, kEntryAt + 12, kPartitionSize - 128);
                       Put(d, kPartitionSize - 128 + 28, ME_MN2_SIGNATURE);
                     },
                     0, kFtpr, MEU_SUCCESS, kPartitionSize - 128},
        ManifestCase{"OffsetBits25To31Ignored",
                     [](Bytes &d) { Put<UINT32>(d, kEntryAt + 12, kManifestAt | 0xFE000000u); }, 0, kFtpr, MEU_SUCCESS,
                     0},
        ManifestCase{"NoMn2", [](Bytes &d) { d[kManifestAt + 28] = 'X'; }, 0, kFtpr, MEU_IMAGE_FORMAT, 0}),
    fwtest::CaseName());

// ---- ReadPartitionLength and ReadVariantKey (extension 22) ----

void SetManifestWords(Bytes &d, UINT32 size, std::optional<UINT32> headerLength = std::nullopt) {
  Put(d, kManifestAt + 24, size);
  if (headerLength) Put(d, kManifestAt + 4, *headerLength);
}

void PutExtension(Bytes &d, UINT32 at, UINT32 type, UINT32 length) {
  Put(d, at, type);
  Put(d, at + 4, length);
}

struct ExtensionCase {
  const char *name;
  std::function<void(Bytes &)> change;  // applied to an FTPR partition of key 0x5A
  MEU_STATUS status;
};

class ExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, BothReadersAnswerWithTheCode) {
  Bytes dir = Partition("FTPR", 0x5A);
  GetParam().change(dir);
  const UINT32 length = static_cast<UINT32>(dir.size());
  UINT32 partitionLength = 0xDEAD;
  UINT32 key = 0xDEAD;
  EXPECT_EQ(ReadPartitionLength(dir.data(), length, kFtpr, &partitionLength), GetParam().status);
  EXPECT_EQ(ReadVariantKey(dir.data(), length, kFtpr, &key), GetParam().status);
  if (GetParam().status == MEU_SUCCESS) {
    EXPECT_EQ(partitionLength, length);
    EXPECT_EQ(key, 0x5Au);
  } else {
    EXPECT_EQ(partitionLength, 0xDEADu);
    EXPECT_EQ(key, 0xDEADu);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionTest,
    ::testing::Values(
        ExtensionCase{"Found", kNoChange, MEU_SUCCESS},
        ExtensionCase{"NoManifestEntry", [](Bytes &d) { Put(d, kEntryAt + 4, ME_FOURCC('.', 'm', 'e', 't')); },
                      MEU_MANIFEST_NOT_FOUND},
        ExtensionCase{"Size2049Words", [](Bytes &d) { SetManifestWords(d, 2049); }, MEU_IMAGE_BOUNDS},
        ExtensionCase{"SizePastTheBuffer",
                      [](Bytes &d) { SetManifestWords(d, (static_cast<UINT32>(d.size()) - kManifestAt) / 4 + 1); },
                      MEU_IMAGE_BOUNDS},
        ExtensionCase{"SizeUpToTheBuffer",
                      [](Bytes &d) {
                        // Extension 22 stretched to the manifest's new end.
                        const UINT32 words = (static_cast<UINT32>(d.size()) - kManifestAt) / 4;
                        SetManifestWords(d, words);
                        Put(d, kExtensionsAt + 4, words * 4 - static_cast<UINT32>(sizeof(ME_MANIFEST_HEADER)));
                      },
                      MEU_SUCCESS},
        ExtensionCase{"Size32Words",
                      [](Bytes &d) {
                        // A sound extension 22 ends the 32 words, behind a header of 10.
                        const Bytes sound = Partition("FTPR", 0x5A);
                        SetManifestWords(d, 32, 10);
                        std::memcpy(d.data() + kManifestAt + 40, sound.data() + kExtensionsAt, 88);
                      },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"Size33Words",
                      [](Bytes &d) {
                        const Bytes sound = Partition("FTPR", 0x5A);
                        SetManifestWords(d, 33, 11);
                        std::memcpy(d.data() + kManifestAt + 44, sound.data() + kExtensionsAt, 88);
                      },
                      MEU_SUCCESS},
        ExtensionCase{"HeaderLengthNotBelowSize", [](Bytes &d) { SetManifestWords(d, kManifestWords, kManifestWords); },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"NoExtension22", [](Bytes &d) { Put<UINT32>(d, kExtensionsAt, 5); }, MEU_EXTENSION_NOT_FOUND},
        ExtensionCase{"FewerThan8BytesLeft", [](Bytes &d) { PutExtension(d, kExtensionsAt, 5, 84); },
                      MEU_EXTENSION_NOT_FOUND},
        ExtensionCase{"ExtensionShorterThan8", [](Bytes &d) { PutExtension(d, kExtensionsAt, 5, 7); },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"ExtensionPastTheManifest", [](Bytes &d) { PutExtension(d, kExtensionsAt, 5, 96); },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"Extension22Of87Bytes", [](Bytes &d) { Put<UINT32>(d, kExtensionsAt + 4, 87); },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"ShortExtension22EndsTheWalk",
                      [](Bytes &d) {
                        // 80 bytes, then a sound extension 22 the walk must not go on to.
                        const Bytes sound = Partition("FTPR", 0x5A);
                        SetManifestWords(d, (sizeof(ME_MANIFEST_HEADER) + 80 + 88) / 4);
                        PutExtension(d, kExtensionsAt, ME_EXT_PARTITION_INFO, 80);
                        std::memcpy(d.data() + kExtensionsAt + 80, sound.data() + kExtensionsAt, 88);
                      },
                      MEU_IMAGE_FORMAT},
        ExtensionCase{"Extension22AfterAnother",
                      [](Bytes &d) {
                        const Bytes sound = Partition("FTPR", 0x5A);
                        SetManifestWords(d, kManifestWords + 4);
                        PutExtension(d, kExtensionsAt, 5, 16);
                        std::memcpy(d.data() + kExtensionsAt + 16, sound.data() + kExtensionsAt, 88);
                      },
                      MEU_SUCCESS}),
    fwtest::CaseName());

// ---- FindCpdVariant ----

Bytes WithPartitionLength(Bytes partition, UINT32 length) {
  Put(partition, kExtensionsAt + 12, length);
  return partition;
}

struct VariantCase {
  const char *name;
  std::function<Bytes()> region;
  UINT32 asked;
  UINT32 key;
  MEU_STATUS status;
  bool found;
  std::function<UINT32()> offset;  // of the variant found
};

class FindCpdVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(FindCpdVariantTest, AnswersWithItsCode) {
  const Bytes region = GetParam().region();
  UINT32 offset = 0xDEAD;
  UINT32 length = 0xDEAD;
  BOOLEAN found = TRUE;
  EXPECT_EQ(FindCpdVariant(region.data(), static_cast<UINT32>(region.size()), GetParam().asked, GetParam().key, &offset,
                           &length, &found),
            GetParam().status);
  if (GetParam().status != MEU_SUCCESS) return;
  EXPECT_EQ(found != FALSE, GetParam().found);
  if (!GetParam().found) return;
  EXPECT_EQ(offset, GetParam().offset());
  UINT32 own = 0;
  ASSERT_EQ(
      ReadPartitionLength(region.data() + offset, static_cast<UINT32>(region.size()) - offset, GetParam().asked, &own),
      MEU_SUCCESS);
  EXPECT_EQ(length, own);
}

const uint32_t kP = static_cast<uint32_t>(Partition("LOCL").size());
Bytes Padding(size_t n) { return Bytes(n, 0xFF); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FindCpdVariantTest,
    ::testing::Values(
        VariantCase{"KeyZeroTakesTheFirstOfTheName",
                    [] {
                      return Concat({Partition("WCOD", 0x22), Partition("LOCL", 0x13), Partition("LOCL", 0x12)});
                    },
                    kLocl, 0, MEU_SUCCESS, true, [] { return kP; }},
        VariantCase{"KeySkipsOtherKeys",
                    [] {
                      return Concat({Partition("WCOD", 0x22), Partition("LOCL", 0x13), Partition("LOCL", 0x12)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, true, [] { return 2 * kP; }},
        VariantCase{"KeyOfAnotherNameIsNotTaken",
                    [] {
                      return Concat({Partition("WCOD", 0x12), Partition("LOCL", 0x12)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, true, [] { return kP; }},
        VariantCase{"ChainRunsToTheEnd",
                    [] {
                      return Concat({Partition("LOCL", 0x13), Partition("LOCL", 0x12)});
                    },
                    kLocl, 0x14, MEU_SUCCESS, false, nullptr},
        VariantCase{"Region15Bytes", [] { return Bytes(15, 0); }, kLocl, 0, MEU_IMAGE_BOUNDS, false, nullptr},
        VariantCase{"PaddingOnly", [] { return Padding(0x1000); }, kLocl, 0x12, MEU_SUCCESS, false, nullptr},
        VariantCase{"PaddingAfterTheVariants",
                    [] {
                      return Concat({Partition("LOCL", 0x13), Padding(0x1000)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, false, nullptr},
        VariantCase{"ShortPaddingAfterTheVariants",
                    [] {
                      return Concat({Partition("LOCL", 0x13), Padding(8)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, false, nullptr},
        VariantCase{"VariantBeforeThePadding",
                    [] {
                      return Concat({Partition("LOCL", 0x12), Padding(0x1000)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, true, [] { return 0u; }},
        VariantCase{"DirectoryCutShortAfterTheVariants",
                    [] {
                      Bytes cut = Partition("LOCL", 0x12);
                      cut.resize(15);
                      return Concat({Partition("LOCL", 0x13), cut});
                    },
                    kLocl, 0x12, MEU_IMAGE_BOUNDS, false, nullptr},
        VariantCase{"DirectoryWithoutManifestInTheChain",
                    [] {
                      Bytes broken = Partition("LOCL", 0x12);
                      Put(broken, kEntryAt + 4, ME_FOURCC('.', 'm', 'e', 't'));
                      return Concat({Partition("LOCL", 0x13), broken});
                    },
                    kLocl, 0x12, MEU_MANIFEST_NOT_FOUND, false, nullptr},
        VariantCase{"PartitionLengthZero", [] { return WithPartitionLength(Partition("LOCL", 0x12), 0); }, kLocl, 0x12,
                    MEU_IMAGE_FORMAT, false, nullptr},
        // Stepping by 0 would never leave the cursor's place.
        VariantCase{"PartitionLengthZeroBeforeTheVariant",
                    [] {
                      return Concat({WithPartitionLength(Partition("LOCL", 0x13), 0), Partition("LOCL", 0x12)});
                    },
                    kLocl, 0x12, MEU_IMAGE_FORMAT, false, nullptr},
        VariantCase{"VariantLongerThanTheRegion",
                    [] {
                      return Concat({Partition("LOCL", 0x13), WithPartitionLength(Partition("LOCL", 0x12), kP + 1)});
                    },
                    kLocl, 0x12, MEU_IMAGE_FORMAT, false, nullptr},
        VariantCase{"StepWrapsAround",
                    [] {
                      // The second partition's length wraps the next offset round to 0x100,
                      // where the first one's filler holds a partition of the key asked.
                      Bytes first = BuildMePartition(MePartitionSpec{"LOCL", {1, 1, 1, 1}, 0x14, 0x400});
                      const Bytes decoy = Partition("LOCL", 0x12);
                      std::copy(decoy.begin(), decoy.end(), first.begin() + 0x100);
                      const UINT32 wrap = static_cast<UINT32>(0x100000000ull - first.size() + 0x100);
                      return Concat({first, WithPartitionLength(Partition("LOCL", 0x13), wrap)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, false, nullptr},
        VariantCase{"StepsByThePartitionLength",
                    [] {
                      // Extension 22 of the first counts 0x40 bytes of its own past its filler.
                      return Concat({WithPartitionLength(Concat({Partition("LOCL", 0x13), Padding(0x40)}), kP + 0x40),
                                     Partition("LOCL", 0x12)});
                    },
                    kLocl, 0x12, MEU_SUCCESS, true, [] { return kP + 0x40; }}),
    fwtest::CaseName());

// ---- LocatePartition and ReadImageVersion ----

MeImageSpec TableSpec() {
  MeImageSpec spec = fwtest::MeSpecAt({16, 1, 30, 2000});
  spec.partitions[3].version = {1, 2, 3, 4};  // PMCP
  return spec;
}

MeImageSpec BareSpec(const std::string &name, std::vector<MePartitionSpec> extras = {}) {
  MeImageSpec spec = TableSpec();
  spec.bareCpd = name;
  spec.extraVariants = std::move(extras);
  return spec;
}

struct LocateCase {
  const char *name;
  std::function<Bytes()> image;
  UINT32 asked;
  MEU_STATUS status;
  UINT32 offset;  // on success
  UINT32 length;
  ME_VERSION version;  // what ReadImageVersion gives on success
};

class LocatePartitionTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocatePartitionTest, LocatesAndVersionsOrAnswersWithItsCode) {
  const Bytes image = GetParam().image();
  const UINT32 size = static_cast<UINT32>(image.size());
  UINT32 offset = 0xDEAD;
  UINT32 length = 0xDEAD;
  EXPECT_EQ(LocatePartition(image.data(), size, GetParam().asked, &offset, &length), GetParam().status);
  ME_VERSION version = {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD};
  EXPECT_EQ(ReadImageVersion(image.data(), size, GetParam().asked, &version), GetParam().status);
  if (GetParam().status != MEU_SUCCESS) {
    EXPECT_EQ(version.Major, 0xAAAA) << "a failure leaves the version as it was";
    EXPECT_EQ(version.Build, 0xDDDD);
    return;
  }
  EXPECT_EQ(offset, GetParam().offset);
  EXPECT_EQ(length, GetParam().length);
  EXPECT_EQ(version.Major, GetParam().version.Major);
  EXPECT_EQ(version.Minor, GetParam().version.Minor);
  EXPECT_EQ(version.Hotfix, GetParam().version.Hotfix);
  EXPECT_EQ(version.Build, GetParam().version.Build);
}

// Offset and length of the table entry for name in the table spec's image.
FptRow TableEntry(const Bytes &image, UINT32 name) {
  const ME_FPT_HEADER *header = nullptr;
  UINT32 end;
  if (ValidateFpt(image.data(), static_cast<UINT32>(image.size()), &header, &end) != MEU_SUCCESS) return {name, 0, 0};
  const ME_FPT_ENTRY *entry = FindFptEntry(header, name);
  return entry ? FptRow{name, entry->Offset, entry->Length} : FptRow{name, 0, 0};
}

const Bytes kTableImage = BuildMeImage(TableSpec());
const FptRow kPmcpEntry = TableEntry(kTableImage, kPmcp);

INSTANTIATE_TEST_SUITE_P(
    Cases, LocatePartitionTest,
    ::testing::Values(
        LocateCase{"TableImage",
                   [] { return kTableImage; },
                   kPmcp,
                   MEU_SUCCESS,
                   kPmcpEntry.offset,
                   kPmcpEntry.length,
                   {1, 2, 3, 4}},
        LocateCase{"Size47",
                   [] { return Bytes(kTableImage.begin(), kTableImage.begin() + 47); },
                   kPmcp,
                   MEU_IMAGE_BOUNDS,
                   0,
                   0,
                   {}},
        LocateCase{"Size48NeitherTableNorDirectory", [] { return Bytes(48, 0); }, kPmcp, MEU_IMAGE_FORMAT, 0, 0, {}},
        LocateCase{"TableWithoutEntries",
                   [] {
                     Bytes image = kTableImage;
                     Put<UINT32>(image, ME_FPT_HEADER_OFFSET + 4, 0);
                     return image;
                   },
                   kPmcp,
                   MEU_IMAGE_FORMAT,
                   0,
                   0,
                   {}},
        LocateCase{"NotInTheTable", [] { return kTableImage; }, kAbsent, MEU_PARTITION_NOT_FOUND, 0, 0, {}},
        LocateCase{
            "BarePartition", [] { return BuildMeImage(BareSpec("PMCP")); }, kPmcp, MEU_SUCCESS, 0, kP, {1, 2, 3, 4}},
        LocateCase{
            "BareFtpr", [] { return BuildMeImage(BareSpec("FTPR")); }, kFtpr, MEU_SUCCESS, 0, kP, {16, 1, 30, 2000}},
        LocateCase{"BareOfANameThatCannotBeLocated",
                   [] { return BuildMeImage(BareSpec("NFTP")); },
                   kNftp,
                   MEU_IMAGE_FORMAT,
                   0,
                   0,
                   {}},
        LocateCase{"BareImageNameDecidesNotTheNameAsked",
                   [] {
                     return BuildMeImage(BareSpec("FTPR", {{"NFTP", {7, 7, 7, 7}, 0, kBody}}));
                   },
                   kNftp,
                   MEU_SUCCESS,
                   kP,
                   kP,
                   {7, 7, 7, 7}},
        LocateCase{"BareWithoutThePartition",
                   [] { return BuildMeImage(BareSpec("PMCP")); },
                   kWcod,
                   MEU_PARTITION_NOT_FOUND,
                   0,
                   0,
                   {}},
        LocateCase{"BareWithPaddingAfter",
                   [] {
                     return Concat({BuildMeImage(BareSpec("PMCP")), Padding(0x100)});
                   },
                   kWcod,
                   MEU_PARTITION_NOT_FOUND,
                   0,
                   0,
                   {}}),
    fwtest::CaseName());

// A table entry whose directory has no manifest is located, but has no version.
TEST(ReadImageVersionTest, APartitionWithoutManifestEntryHasNoVersion) {
  Bytes image = kTableImage;
  Put(image, kPmcpEntry.offset + kEntryAt + 4, ME_FOURCC('.', 'm', 'e', 't'));
  ME_VERSION version = {9, 9, 9, 9};
  EXPECT_EQ(ReadImageVersion(image.data(), static_cast<UINT32>(image.size()), kPmcp, &version), MEU_MANIFEST_NOT_FOUND);
  EXPECT_EQ(version.Major, 9);
}

}  // namespace
}  // namespace metest
