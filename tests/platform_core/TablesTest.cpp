// Configuration tables, the HOB list and the service-table headers.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreTestSupport.h"
#include "ProbeFixture.h"
#include "platform/core/Crc32.h"
#include "platform/core/Platform.h"

namespace platform_core_test {
namespace {

using platform::Platform;

// The checksum is defined with its own field zeroed, so the bytes are copied first and the live
// table stays untouched. HeaderSize sets how much is summed: for the tables tested here that is
// the complete table, not just the header, so a change to a service pointer or an entry count has
// to be followed by a new CRC.
bool HeaderCrcHolds(const EFI_TABLE_HEADER *hdr) {
  std::vector<uint8_t> copy(hdr->HeaderSize);
  std::memcpy(copy.data(), hdr, hdr->HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER *>(copy.data())->CRC32 = 0;
  return platform::Crc32(copy.data(), copy.size()) == hdr->CRC32;
}

// Copies the GUID and pointer pairs out in table order. The array address and the count are read
// afresh on each call, so a snapshot stays valid for comparison even after a later install changes
// the live table.
std::vector<std::pair<EFI_GUID, void *>> TablesOf(const EFI_SYSTEM_TABLE *st) {
  std::vector<std::pair<EFI_GUID, void *>> out;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    out.emplace_back(st->ConfigurationTable[i].VendorGuid, st->ConfigurationTable[i].VendorTable);
  return out;
}

TEST(ConfigTableTest, AddReplaceRemove) {
  Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  EFI_SYSTEM_TABLE *st = p.SystemTable();
  int t1 = 1, t2 = 2, t3 = 3;
  ASSERT_EQ(st->NumberOfTableEntries, 0u);

  // One call and the complete table expected after it. The steps share one Platform and build on
  // each other, so moving or inserting a step changes what every later `after` list has to say.
  struct Step {
    const EFI_GUID *guid;
    void *table;
    EFI_STATUS expected;
    std::vector<std::pair<EFI_GUID, void *>> after;
  };
  // A null table pointer means removal. The fourth step drops kGuidA and moves kGuidB from index 0
  // + 1 to index 0; repeating the removal then finds nothing, and a null GUID is rejected. Both
  // failures leave the list as it was.
  const Step steps[] = {
      {&kGuidA, &t1, EFI_SUCCESS, {{kGuidA, &t1}}},
      {&kGuidB, &t2, EFI_SUCCESS, {{kGuidA, &t1}, {kGuidB, &t2}}},
      {&kGuidA, &t3, EFI_SUCCESS, {{kGuidA, &t3}, {kGuidB, &t2}}},  // replace in place
      {&kGuidA, nullptr, EFI_SUCCESS, {{kGuidB, &t2}}},
      {&kGuidA, nullptr, EFI_NOT_FOUND, {{kGuidB, &t2}}},
      {nullptr, &t1, EFI_INVALID_PARAMETER, {{kGuidB, &t2}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step &s = steps[i];
    EXPECT_EQ(bs->InstallConfigurationTable(s.guid, s.table), s.expected) << "step " << i;
    const auto tables = TablesOf(st);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same k.
    ASSERT_EQ(tables.size(), s.after.size()) << "step " << i;
    for (size_t k = 0; k < tables.size(); ++k) {
      EXPECT_TRUE(tables[k].first == s.after[k].first) << "step " << i;
      EXPECT_EQ(tables[k].second, s.after[k].second) << "step " << i;
    }
    // The entry count and the array pointer lie inside the checksummed system table, so adding or
    // removing an entry without refreshing the CRC would fail here.
    EXPECT_TRUE(HeaderCrcHolds(&st->Hdr)) << "step " << i;
  }
  EXPECT_EQ(p.FindConfigurationTable(kGuidB), &t2);
  EXPECT_EQ(p.FindConfigurationTable(kGuidA), nullptr);
  // Every change that reached the boot service is logged, failures included.
  EXPECT_EQ(p.ConfigTableLog().size(), 5u);
  // Six calls were made but five are logged: the null-GUID call leaves no entry, so the last
  // record is the second removal of kGuidA.
  EXPECT_EQ(p.ConfigTableLog().back().status, EFI_NOT_FOUND);
}

TEST(ServiceTablesTest, HeadersAndEverySlotFilled) {
  Platform p;
  struct Table {
    const EFI_TABLE_HEADER *hdr;
    UINT64 signature;
    size_t size;
  };
  const Table tables[] = {
      {&p.SystemTable()->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE)},
      {&p.BootServices()->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES)},
      {&p.RuntimeServices()->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES)},
  };
  for (const Table &t : tables) {
    EXPECT_EQ(t.hdr->Signature, t.signature);
    EXPECT_EQ(t.hdr->HeaderSize, t.size);
    EXPECT_EQ(t.hdr->Revision, EFI_SPECIFICATION_REVISION);
    EXPECT_TRUE(HeaderCrcHolds(t.hdr)) << std::hex << t.signature;
  }
  EXPECT_EQ(p.SystemTable()->BootServices, p.BootServices());
  EXPECT_EQ(p.SystemTable()->RuntimeServices, p.RuntimeServices());
  // Every function slot after the header holds a pointer.
  auto slots = [](const void *table, size_t size) {
    std::vector<const void *> out((size - sizeof(EFI_TABLE_HEADER)) / sizeof(void *));
    std::memcpy(out.data(), static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER),
                out.size() * sizeof(void *));
    return out;
  };
  for (const void *slot : slots(p.BootServices(), sizeof(EFI_BOOT_SERVICES))) EXPECT_NE(slot, nullptr);
  for (const void *slot : slots(p.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES))) EXPECT_NE(slot, nullptr);
}

TEST(ServiceTablesTest, UnmodelledServicesAnswerUnsupportedAndAreRecorded) {
  Platform p;
  using AllocatePages = EFI_STATUS(EFIAPI *)(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *);
  using GetTime = EFI_STATUS(EFIAPI *)(EFI_TIME *, VOID *);
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(reinterpret_cast<AllocatePages>(p.BootServices()->AllocatePages)(AllocateAnyPages, EfiBootServicesData, 1,
                                                                             &address),
            EFI_UNSUPPORTED);
  EFI_TIME time{};
  EXPECT_EQ(reinterpret_cast<GetTime>(p.RuntimeServices()->GetTime)(&time, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(p.BootServices()->SetTimer(nullptr, TimerRelative, 10), EFI_UNSUPPORTED);
  EXPECT_EQ(p.UnsupportedCalls(), (std::vector<std::string>{"AllocatePages", "GetTime", "SetTimer"}));
}

TEST(ServiceTablesTest, SmallServices) {
  Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  char text[] = "123456789";
  using Crc = EFI_STATUS(EFIAPI *)(const VOID *, UINTN, UINT32 *);
  UINT32 crc = 0;
  // Length 9 leaves out the terminating NUL. The expected result is the well-known CRC-32 check
  // value for the digits 1 to 9.
  ASSERT_EQ(reinterpret_cast<Crc>(bs->CalculateCrc32)(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  // Moves "12345" from offset 0 to offset 2. A plain forward byte copy would reread bytes it had
  // just written and give "121212189" instead.
  bs->CopyMem(text + 2, text, 5);  // overlapping
  EXPECT_STREQ(text, "121234589");
  // SetMem takes the size before the value, the reverse of memset.
  bs->SetMem(text, 3, 'x');
  EXPECT_STREQ(text, "xxx234589");
  using Count = EFI_STATUS(EFIAPI *)(UINT64 *);
  UINT64 first = 0, second = 0;
  reinterpret_cast<Count>(bs->GetNextMonotonicCount)(&first);
  reinterpret_cast<Count>(bs->GetNextMonotonicCount)(&second);
  // Only growth is required; neither the starting value nor the step between two counts is fixed.
  EXPECT_GT(second, first);
}

TEST(HobListTest, LayoutFromHandOffToEnd) {
  Platform p;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  p.Hobs().AddGuid(kGuidA, data, sizeof data);
  p.Hobs().AddFv(0xFF000000, 0x100000);
  p.Hobs().AddFv2(0xFF100000, 0x2000, kGuidA, kGuidB);
  p.Hobs().AddFv3(0xFF200000, 0x3000, 7, true, kGuidB, kGuidA);
  // Has to run before LoadDriver: the list is not published while HOBs are still being added, and
  // loading a driver is what publishes it.
  EXPECT_EQ(p.FindConfigurationTable(gEfiHobListGuid), nullptr);
  const auto driver = p.LoadDriver(Platform::DriverPath("ProbeDriver"));
  ASSERT_TRUE(driver.started) << driver.error;

  auto *list = static_cast<const uint8_t *>(p.FindConfigurationTable(gEfiHobListGuid));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, p.Hobs().List());
  // Once published, the list is closed, and a late addition throws instead of changing memory a
  // driver may already be reading.
  EXPECT_THROW(p.Hobs().AddFv(0, 1), std::logic_error);

  struct Expected {
    UINT16 type;
    UINT16 length;
  };
  // HOBs come in the order they were added, framed by the hand-off and end entries. The GUID HOB's
  // 24 + 5 = 29 bytes round up to 32, which keeps the next HOB aligned.
  const Expected expected[] = {
      {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)},
      {EFI_HOB_TYPE_GUID_EXTENSION, 32},  // 24 + 5, padded to 8
      {EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME)},
      {EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2)},
      {EFI_HOB_TYPE_FV3, sizeof(EFI_HOB_FIRMWARE_VOLUME3)},
      {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)},
  };
  std::vector<const EFI_HOB_GENERIC_HEADER *> hobs;
  const uint8_t *cursor = list;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto *hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(cursor);
    // Type and length are asserted before the cursor moves, since a wrong length would send the
    // next read to an arbitrary place.
    ASSERT_EQ(hob->HobType, expected[i].type) << "HOB " << i;
    ASSERT_EQ(hob->HobLength, expected[i].length) << "HOB " << i;
    hobs.push_back(hob);
    cursor += hob->HobLength;
  }
  // Size() counts the end entry too, as the cursor has already stepped past it.
  EXPECT_EQ(static_cast<size_t>(cursor - list), p.Hobs().Size());

  const auto *handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(hobs[0]);
  EXPECT_EQ(handoff->Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  // The hand-off field holds the address of the end HOB itself, not the address just after it.
  EXPECT_EQ(handoff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(hobs.back()));
  const auto *guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hobs[1]);
  EXPECT_TRUE(guid->Name == kGuidA);
  // The payload starts directly after the fixed GUID structure. Only the five supplied bytes are
  // compared; the padding is not checked.
  EXPECT_EQ(std::memcmp(guid + 1, data, sizeof data), 0);
  const auto *fv = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(hobs[2]);
  EXPECT_EQ(fv->BaseAddress, 0xFF000000u);
  EXPECT_EQ(fv->Length, 0x100000u);
  const auto *fv2 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(hobs[3]);
  EXPECT_TRUE(fv2->FvName == kGuidA && fv2->FileName == kGuidB);
  const auto *fv3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(hobs[4]);
  EXPECT_EQ(fv3->AuthenticationStatus, 7u);
  EXPECT_EQ(fv3->ExtractedFv, TRUE);
  // The two GUIDs are swapped relative to the FV2 entry, so mixing up the volume and file names
  // would show in either check.
  EXPECT_TRUE(fv3->FvName == kGuidB && fv3->FileName == kGuidA);
}

TEST(HobListTest, AnEmptyListStillHasHandOffAndEnd) {
  Platform p;
  p.SealHobs();
  const auto *first = static_cast<const EFI_HOB_GENERIC_HEADER *>(p.FindConfigurationTable(gEfiHobListGuid));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->HobType, EFI_HOB_TYPE_HANDOFF);
  const auto *end =
      reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(first) + first->HobLength);
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  p.SealHobs();  // again: nothing changes
  EXPECT_EQ(p.SystemTable()->NumberOfTableEntries, 1u);
}

TEST(HobListTest, OversizedHobIsRefused) {
  Platform p;
  // HobLength is a 16-bit field with a maximum of 0xFFFF. The payload alone is 0x10000 bytes, so
  // it cannot fit even before the header is added.
  std::vector<uint8_t> big(0x10000);
  EXPECT_THROW(p.Hobs().AddGuid(kGuidA, big.data(), big.size()), std::length_error);
}

}  // namespace
}  // namespace platform_core_test
