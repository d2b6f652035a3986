// Where the flash-area list comes from when the platform offers the record
// both ways: the configuration table is read and the HOB is not, and the
// table already there is not published again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/Entry.h"
#include "platform/dxe/FlashAreaRecord.h"
#include "support/DevicePathBuilder.h"
#include "warden/dispatch/FlashArea.h"
#include "warden_units/WardenUnits.h"

namespace {

using platform::dxe::FlashAreaRecordBuilder;
using test_support::TestGuid;

class FlashAreaSource : public warden_units::WardenUnitTest {
 protected:
  // Seals the HOB list and binds again, so the kit sees the sealed list.
  void Seal() {
    p.SealHobs();
    KitBindSystemTable(nullptr, p.SystemTable());
  }
  static std::vector<EFI_GUID> ListedNames() {
    std::vector<EFI_GUID> names;
    for (const FLASH_AREA_DESCRIPTOR *a = NextFlashArea(nullptr); a != nullptr; a = NextFlashArea(a))
      names.push_back(a->AreaName);
    return names;
  }
  static bool Same(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

TEST_F(FlashAreaSource, ConfigurationTableIsPreferredOverTheHob) {
  FlashAreaRecordBuilder fromHob;
  fromHob.Add({TestGuid(1), 0xFF000000, 0x1000, FLASH_AREA_TRUSTED}).Add({TestGuid(2), 0xFF100000, 0x1000, 0});
  fromHob.PublishAsHob(p);
  Seal();
  FlashAreaRecordBuilder fromTable;
  fromTable.Add({TestGuid(3), 0xFE000000, 0x2000, 0});
  fromTable.PublishAsTable(p);
  void *table = p.FindConfigurationTable(gFlashAreaRecordGuid);
  const size_t changes = p.ConfigTableLog().size();

  LoadFlashAreaRecord();

  const std::vector<EFI_GUID> names = ListedNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(Same(names[0], TestGuid(3)));
  EXPECT_EQ(p.ConfigTableLog().size(), changes) << "the HOB was published over the table";
  EXPECT_EQ(p.FindConfigurationTable(gFlashAreaRecordGuid), table);
}

TEST_F(FlashAreaSource, HobIsReadAndPublishedWhenThereIsNoTable) {
  FlashAreaRecordBuilder fromHob;
  fromHob.Add({TestGuid(1), 0xFF000000, 0x1000, FLASH_AREA_TRUSTED}).Add({TestGuid(2), 0xFF100000, 0x1000, 0});
  fromHob.PublishAsHob(p);
  Seal();

  LoadFlashAreaRecord();

  const std::vector<EFI_GUID> names = ListedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(Same(names[0], TestGuid(1)));
  EXPECT_TRUE(Same(names[1], TestGuid(2)));
  EXPECT_NE(p.FindConfigurationTable(gFlashAreaRecordGuid), nullptr);
}

}  // namespace
