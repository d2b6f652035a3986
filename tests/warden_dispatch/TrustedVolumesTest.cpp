// Which firmware volumes Warden trusts: by the name in an Fv() node, by the
// start of a MemoryMapped() node inside an area (both bounds), by the FVB2
// parent handle, and by FV3 or FV2 HOBs naming the volume it came from.
// A volume is trusted when a file in it classifies as firmware.
#include <ostream>
#include <cstring>

#include "WardenFixture.h"
#include "support/CaseName.h"

namespace warden_dispatch {
namespace {

using fwtest::PrintTo;

const EFI_GUID kArea = TestGuid(1);
const EFI_GUID kChild = TestGuid(2);
const EFI_GUID kUnnamed = TestGuid(3);
constexpr uint64_t kBase = 0xFF000000;
constexpr uint32_t kSize = 0x00100000;

class TrustedVolumes : public WardenTest {};

TEST_F(TrustedVolumes, ByNameOfATrustedArea) {
  Area(kArea, kBase, kSize, true);
  InstalledVolume(kArea);
  InstalledVolume(kUnnamed);
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
  EXPECT_FALSE(IsFirmware(FvFilePath(kUnnamed)));
}

TEST_F(TrustedVolumes, AClearDescriptorWinsOverATrustedParent) {
  Area(kArea, kBase, kSize, true);
  Area(kChild, kBase, kSize, false);
  FirmwareVolumeModel &parent = InstalledVolume(kArea);
  InstalledVolume(kChild, {}, &parent);
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
  EXPECT_FALSE(IsFirmware(FvFilePath(kChild)));
}

// The last node walked decides whether the parent is asked: a volume whose
// path ends in a node without a descriptor asks its parent, even when an
// earlier node has a descriptor without the trusted bit.
TEST_F(TrustedVolumes, LastNodeWithoutADescriptorAsksTheParent) {
  Area(kArea, kBase, kSize, true);
  Area(kUnnamed, kBase, kSize, false);
  FirmwareVolumeModel &parent = InstalledVolume(kArea);
  InstalledVolume(kChild, DevicePathBuilder().Fv(kUnnamed).Fv(kChild).End(), &parent);
  Load();
  EXPECT_TRUE(IsFirmware(DevicePathBuilder().Fv(kUnnamed).Fv(kChild).FvFile(TestGuid(9)).End()));
}

TEST_F(TrustedVolumes, LastNodeWithAClearDescriptorDoesNotAskTheParent) {
  Area(kArea, kBase, kSize, true);
  Area(kChild, kBase, kSize, false);
  FirmwareVolumeModel &parent = InstalledVolume(kArea);
  InstalledVolume(kChild, DevicePathBuilder().Fv(kUnnamed).Fv(kChild).End(), &parent);
  Load();
  EXPECT_FALSE(IsFirmware(DevicePathBuilder().Fv(kUnnamed).Fv(kChild).FvFile(TestGuid(9)).End()));
}

// The first descriptor that matches a node decides; a later one for the same
// name or range is not looked at.
struct FirstMatchCase {
  const char *name;
  bool byRange;       // the volume's path is MemoryMapped(), else Fv(kArea)
  bool firstTrusted;  // the second descriptor says the opposite
};
// Printed as its name, so test names stay short and stable.

class FirstMatchingDescriptor : public WardenTest, public ::testing::WithParamInterface<FirstMatchCase> {};

TEST_P(FirstMatchingDescriptor, Decides) {
  const FirstMatchCase &c = GetParam();
  Area(kArea, kBase, kSize, c.firstTrusted);
  Area(kArea, kBase, kSize, !c.firstTrusted);
  const uint64_t start = kBase + 0x1000;
  if (c.byRange) {
    InstalledVolume(kChild, FirmwareVolumeModel::MemoryMappedPath(0xB, start, 0x1000));
  } else {
    InstalledVolume(kArea);
  }
  Load();
  const DevicePathBytes file =
      c.byRange ? DevicePathBuilder().MemoryMapped(0xB, start, start + 0xFFF).FvFile(TestGuid(9)).End()
                : FvFilePath(kArea);
  EXPECT_EQ(IsFirmware(file), c.firstTrusted);
}

INSTANTIATE_TEST_SUITE_P(Records, FirstMatchingDescriptor,
                         ::testing::Values(FirstMatchCase{"name_trusted_first", false, true},
                                           FirstMatchCase{"name_clear_first", false, false},
                                           FirstMatchCase{"range_trusted_first", true, true},
                                           FirstMatchCase{"range_clear_first", true, false}),
                         fwtest::CaseName());

struct RangeCase {
  const char *name;
  uint64_t start;
  bool trusted;
};

TEST_F(TrustedVolumes, ByMemoryRangeBothBoundsIncluded) {
  const RangeCase cases[] = {
      {"start at the base", kBase, true},
      {"start inside", kBase + 0x8000, true},
      {"start at base plus size", kBase + kSize, true},
      {"start one past base plus size", kBase + kSize + 1, false},
      {"start one below the base", kBase - 1, false},
  };
  Area(kArea, kBase, kSize, true);
  for (size_t i = 0; i < std::size(cases); ++i)
    InstalledVolume(TestGuid(100 + i), FirmwareVolumeModel::MemoryMappedPath(0xB, cases[i].start, 0x1000));
  Load();
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    DevicePathBytes file = DevicePathBuilder().MemoryMapped(0xB, c.start, c.start + 0xFFF).FvFile(TestGuid(9)).End();
    EXPECT_EQ(IsFirmware(file), c.trusted);
  }
}

TEST_F(TrustedVolumes, ByParentHandle) {
  Area(kArea, kBase, kSize, true);
  FirmwareVolumeModel &trusted = InstalledVolume(kArea);
  FirmwareVolumeModel &untrusted = InstalledVolume(kUnnamed);
  InstalledVolume(kChild, {}, &trusted);
  InstalledVolume(TestGuid(4), {}, &untrusted);
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(kChild)));
  EXPECT_FALSE(IsFirmware(FvFilePath(TestGuid(4))));
}

struct HobCase {
  const char *name;
  int hob;            // 3: FV3, 2: FV2
  bool extracted;     // FV3 ExtractedFv
  int64_t lengthOff;  // added to the HOB's length
  bool parentTrusted;
  bool trusted;
};
// Printed as its name, so test names stay short and stable.

class TrustedByHob : public WardenTest, public ::testing::WithParamInterface<HobCase> {};

TEST_P(TrustedByHob, NamesTheVolumeItCameFrom) {
  const HobCase &c = GetParam();
  Area(kArea, kBase, kSize, c.parentTrusted);
  InstalledVolume(kArea);
  FirmwareVolumeModel &child = Volume(kChild, {}, nullptr, 0x2000);
  if (c.hob == 3)
    p.Hobs().AddFv3(child.Base(), child.Length() + c.lengthOff, 0, c.extracted, kArea, TestGuid(9));
  else
    p.Hobs().AddFv2(child.Base(), child.Length() + c.lengthOff, kArea, TestGuid(9));
  ASSERT_EQ(child.Install(), EFI_SUCCESS);
  Load();
  EXPECT_EQ(IsFirmware(FvFilePath(kChild)), c.trusted);
  EXPECT_GE(child.PhysicalAddressCalls(), 1u);  // the base came from the block protocol
}

INSTANTIATE_TEST_SUITE_P(Hobs, TrustedByHob,
                         ::testing::Values(HobCase{"fv3_from_a_trusted_volume", 3, true, 0, true, true},
                                           HobCase{"fv3_not_marked_extracted", 3, false, 0, true, false},
                                           HobCase{"fv3_with_another_length", 3, true, 0x1000, true, false},
                                           HobCase{"fv3_from_an_untrusted_volume", 3, true, 0, false, false},
                                           HobCase{"fv2_from_a_trusted_volume", 2, true, 0, true, true},
                                           HobCase{"fv2_with_another_length", 2, true, -0x1000, true, false}),
                         fwtest::CaseName());

// The volume a HOB names is found by the last node of each volume's path:
// Fv(kArea)/Fv(kInner) is the volume named kInner, not kArea.
struct LookupCase {
  const char *name;
  bool hobNamesLastNode;  // the HOB names kInner, else kArea
  bool trusted;
};
// Printed as its name, so test names stay short and stable.

class ParentNameLookup : public WardenTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ParentNameLookup, UsesTheLastNodeOfThePath) {
  const LookupCase &c = GetParam();
  const EFI_GUID inner = TestGuid(5);
  Area(kArea, kBase, kSize, true);
  InstalledVolume(inner, DevicePathBuilder().Fv(kArea).Fv(inner).End());
  FirmwareVolumeModel &child = Volume(kChild, {}, nullptr, 0x2000);
  p.Hobs().AddFv3(child.Base(), child.Length(), 0, true, c.hobNamesLastNode ? inner : kArea, TestGuid(9));
  ASSERT_EQ(child.Install(), EFI_SUCCESS);
  Load();
  ASSERT_TRUE(IsFirmware(DevicePathBuilder().Fv(kArea).Fv(inner).FvFile(TestGuid(9)).End()));
  EXPECT_EQ(IsFirmware(FvFilePath(kChild)), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(Hobs, ParentNameLookup,
                         ::testing::Values(LookupCase{"hob_names_the_last_node", true, true},
                                           LookupCase{"hob_names_only_the_first_node", false, false}),
                         fwtest::CaseName());

TEST_F(TrustedVolumes, PhysicalAddressFailureMeansUntrusted) {
  Area(kArea, kBase, kSize, true);
  InstalledVolume(kArea);
  FirmwareVolumeModel::Config c;
  c.name = kChild;
  c.devicePath = FirmwareVolumeModel::FvPath(kChild);
  c.physicalAddressStatus = EFI_DEVICE_ERROR;
  FirmwareVolumeModel &child = board.AddVolume(std::move(c));
  p.Hobs().AddFv3(child.Base(), child.Length(), 0, true, kArea, TestGuid(9));
  ASSERT_EQ(child.Install(), EFI_SUCCESS);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kChild)));
}

TEST_F(TrustedVolumes, VolumesNamingEachOtherEndUntrusted) {
  Area(kArea, kBase, kSize, true);
  FirmwareVolumeModel &a = Volume(TestGuid(10));
  FirmwareVolumeModel &b = Volume(TestGuid(11));
  p.Hobs().AddFv3(a.Base(), a.Length(), 0, true, TestGuid(11), TestGuid(9));
  p.Hobs().AddFv3(b.Base(), b.Length(), 0, true, TestGuid(10), TestGuid(9));
  ASSERT_EQ(a.Install(), EFI_SUCCESS);
  ASSERT_EQ(b.Install(), EFI_SUCCESS);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(TestGuid(10))));
  EXPECT_FALSE(IsFirmware(FvFilePath(TestGuid(11))));
}

// The search through the volumes each one came from follows at most sixteen
// volumes, the trusted one at the end included. Volumes named by HOBs and
// installed leaf first are all judged at load, each through its whole chain.
class ParentChain : public WardenTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParentChain, EndsAfterSixteenVolumes) {
  const int length = GetParam();
  Area(kArea, kBase, kSize, true);
  std::vector<FirmwareVolumeModel *> chain;
  for (int i = 0; i < length; ++i) chain.push_back(&Volume(i == length - 1 ? kArea : TestGuid(300 + i)));
  for (int i = 0; i + 1 < length; ++i)
    p.Hobs().AddFv3(chain[i]->Base(), chain[i]->Length(), 0, true, chain[i + 1]->Name(), TestGuid(9));
  for (FirmwareVolumeModel *v : chain) ASSERT_EQ(v->Install(), EFI_SUCCESS);
  Load();
  EXPECT_EQ(IsFirmware(FvFilePath(chain[0]->Name())), length <= 16);
  EXPECT_TRUE(IsFirmware(FvFilePath(chain[1]->Name())));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ParentChain, ::testing::Values(2, 16, 17));

TEST_F(TrustedVolumes, RecordAsConfigurationTable) {
  recordAsTable = true;
  Area(kArea, kBase, kSize, true);
  InstalledVolume(kArea);
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
}

TEST_F(TrustedVolumes, HobRecordIsPublishedAsAConfigurationTable) {
  Area(kArea, kBase, kSize, true);
  Load();
  const auto *table = static_cast<const uint8_t *>(p.FindConfigurationTable(gFlashAreaRecordGuid));
  ASSERT_NE(table, nullptr);
  std::vector<uint8_t> expected = record.Bytes();
  // The copy keeps the HOB's own length (padded to 8 bytes) and content.
  uint16_t length;
  std::memcpy(&length, table + 2, 2);
  ASSERT_GE(length, expected.size());
  EXPECT_EQ(std::memcmp(table + 4, expected.data() + 4, expected.size() - 4), 0);
  const platform::Allocation *copy = p.Memory().Find(table);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, EfiRuntimeServicesData);
  EXPECT_EQ(copy->owner, "Warden");
}

TEST_F(TrustedVolumes, NoRecordTrustsNothing) {
  publishRecord = false;
  InstalledVolume(kArea);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
  EXPECT_EQ(p.FindConfigurationTable(gFlashAreaRecordGuid), nullptr);
}

// Records built by hand: odd descriptor sizes and strides, partial elements.
class OddRecords : public WardenTest {
 protected:
  void PublishRaw(std::vector<uint8_t> bytes) {
    publishRecord = false;
    p.Hobs().AddGuid(gFlashAreaRecordGuid, bytes.data() + sizeof(EFI_HOB_GUID_TYPE),
                     bytes.size() - sizeof(EFI_HOB_GUID_TYPE));
  }
};

TEST_F(OddRecords, LargerDescriptorsAndStrides) {
  record.Layout(56, 72);
  Area(TestGuid(20), kBase, kSize, false);
  Area(kArea, kBase + kSize, kSize, true);
  InstalledVolume(kArea);
  InstalledVolume(TestGuid(20));
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
  EXPECT_FALSE(IsFirmware(FvFilePath(TestGuid(20))));
}

TEST_F(OddRecords, OnlyWholeElementsCount) {
  Area(TestGuid(20), kBase, kSize, true);
  Area(kArea, kBase + kSize, kSize, true);
  std::vector<uint8_t> bytes = record.Bytes();
  // Keep the second element's name and base but not its attributes: it is
  // not a whole element and must not count.
  bytes.resize(bytes.size() - 8);
  uint16_t length = static_cast<uint16_t>(bytes.size());
  std::memcpy(bytes.data() + 2, &length, 2);
  PublishRaw(bytes);
  InstalledVolume(kArea);
  InstalledVolume(TestGuid(20));
  Load();
  EXPECT_TRUE(IsFirmware(FvFilePath(TestGuid(20))));
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
}

TEST_F(OddRecords, StrideZeroTrustsNothing) {
  Area(kArea, kBase, kSize, true);
  std::vector<uint8_t> bytes = record.Bytes();
  std::memset(bytes.data() + 0x20, 0, 4);  // ElementStride
  PublishRaw(bytes);
  InstalledVolume(kArea);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
}

TEST_F(OddRecords, ShortRecordTrustsNothing) {
  Area(kArea, kBase, kSize, true);
  std::vector<uint8_t> bytes = record.Bytes();
  bytes.resize(32);  // GUID HOB header and a few bytes: shorter than the record header
  uint16_t length = 32;
  std::memcpy(bytes.data() + 2, &length, 2);
  PublishRaw(bytes);
  InstalledVolume(kArea);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
}

// A HOB record the driver cannot read descriptors from gives an empty list,
// but it is still the platform's record and is passed on as it was.
struct OddRecordCase {
  const char *name;
  void (*spoil)(std::vector<uint8_t> &bytes);
};
// Printed as its name, so test names stay short and stable.

class UnreadableRecords : public OddRecords, public ::testing::WithParamInterface<OddRecordCase> {};

TEST_P(UnreadableRecords, TrustNothingAndAreStillPublished) {
  Area(kArea, kBase, kSize, true);
  std::vector<uint8_t> bytes = record.Bytes();
  GetParam().spoil(bytes);
  PublishRaw(bytes);
  InstalledVolume(kArea);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
  const auto *table = static_cast<const uint8_t *>(p.FindConfigurationTable(gFlashAreaRecordGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table + 4, bytes.data() + 4, bytes.size() - 4), 0);
  const platform::Allocation *copy = p.Memory().Find(table);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, EfiRuntimeServicesData);
  EXPECT_EQ(copy->owner, "Warden");
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnreadableRecords,
    ::testing::Values(OddRecordCase{"stride_0", [](std::vector<uint8_t> &b) { std::memset(b.data() + 0x20, 0, 4); }},
                      OddRecordCase{"descriptor_size_32", [](std::vector<uint8_t> &b) { b[0x1C] = 32; }},
                      OddRecordCase{"shorter_than_the_record_header",
                                    [](std::vector<uint8_t> &b) {
                                      b.resize(32);
                                      b[2] = 32;
                                      b[3] = 0;
                                    }}),
    fwtest::CaseName());

TEST_F(TrustedVolumes, NoMemoryForTheListTrustsNothingAndPublishesNothing) {
  Area(kArea, kBase, kSize, true);
  Area(TestGuid(20), kBase + kSize, kSize, false);
  Area(TestGuid(21), kBase + 2 * kSize, kSize, false);
  InstalledVolume(kArea);
  p.Memory().FailAllOfSize(3 * sizeof(FLASH_AREA_DESCRIPTOR));  // the list copy
  Load();
  p.Memory().ClearFaults();
  EXPECT_GE(p.Memory().InjectedFailures(), 1u);
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea)));
  EXPECT_EQ(p.FindConfigurationTable(gFlashAreaRecordGuid), nullptr);
}

TEST_F(TrustedVolumes, VolumeInstalledAfterLoadIsJudgedOnArrival) {
  Area(kArea, kBase, kSize, true);
  FirmwareVolumeModel &late = Volume(kArea);
  Load();
  EXPECT_FALSE(IsFirmware(FvFilePath(kArea, 901)));
  ASSERT_EQ(late.Install(), EFI_SUCCESS);
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea, 902)));
}

TEST_F(TrustedVolumes, EleventhTrustedVolumeGrowsTheList) {
  Area(kArea, kBase, kSize, true);
  FirmwareVolumeModel &root = InstalledVolume(kArea);
  Load();
  // Ten handles fit the first array (root plus nine children).
  for (uint32_t i = 0; i < 9; ++i) ASSERT_EQ(Volume(TestGuid(200 + i), {}, &root).Install(), EFI_SUCCESS);
  EXPECT_EQ(WardenBlocksOfSize(10 * sizeof(EFI_HANDLE)), 1u);
  EXPECT_EQ(WardenBlocksOfSize(20 * sizeof(EFI_HANDLE)), 0u);
  ASSERT_EQ(Volume(TestGuid(209), {}, &root).Install(), EFI_SUCCESS);
  EXPECT_EQ(WardenBlocksOfSize(10 * sizeof(EFI_HANDLE)), 0u);  // the old array is gone
  EXPECT_EQ(WardenBlocksOfSize(20 * sizeof(EFI_HANDLE)), 1u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(IsFirmware(FvFilePath(TestGuid(200 + i)))) << i;
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
}

TEST_F(TrustedVolumes, NothingIsAddedAfterReadyToBoot) {
  Area(kArea, kBase, kSize, true);
  Area(kChild, kBase, kSize, true);
  FirmwareVolumeModel &before = Volume(kArea);
  FirmwareVolumeModel &after = Volume(kChild);
  Load();
  ASSERT_EQ(before.Install(), EFI_SUCCESS);
  ReadyToBoot();
  ASSERT_EQ(after.Install(), EFI_SUCCESS);
  EXPECT_TRUE(IsFirmware(FvFilePath(kArea)));
  EXPECT_FALSE(IsFirmware(FvFilePath(kChild)));
}

}  // namespace
}  // namespace warden_dispatch
