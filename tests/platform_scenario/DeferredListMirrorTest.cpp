// The replay's copy of Warden's deferred list: before End-of-DXE it reads
// only what each request added, a few GetImageInfo calls whatever the list
// holds, and it always equals the boot manager's own walk; when the list
// changed in a way growth does not explain (entries loaded after End-of-DXE
// and dropped by a walk from index 0), it reads the list whole again.
#include <string>

#include "platform/scenario/DeferredListMirror.h"
#include "support/CaseName.h"
#include "warden_dispatch/WardenFixture.h"

namespace warden_dispatch {
namespace {

using platform::dxe::DeferredListMirror;

DevicePathBytes DiskFile(size_t i) {
  std::u16string name = u"\\EFI\\Apps\\app";
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).File(name + u".efi").End();
}

class Mirror : public WardenTest {
 protected:
  void SetUp() override {
    Area(kArea, 0xFF000000, 0x01000000, true);
    InstalledVolume(kArea);
    Load();
  }

  // The mirror's entries are the boot manager's walk, entry by entry.
  void ExpectSameAsWalk() {
    const auto walk = List();
    ASSERT_EQ(mirror.Size(), walk.size());
    for (size_t i = 0; i < walk.size(); ++i) {
      EXPECT_EQ(mirror.Entries()[i].listed, walk[i].listed) << i;
      EXPECT_EQ(mirror.Entries()[i].path, walk[i].path) << i;
      EXPECT_EQ(mirror.Find(walk[i].path), i);
    }
  }

  const EFI_GUID kArea = TestGuid(1);
  DeferredListMirror mirror{board.Security()};
};

TEST_F(Mirror, EachRequestCostsAFewReadsHoweverLongTheList) {
  constexpr size_t kRequests = 300;
  size_t listed = 0;
  for (size_t i = 0; i < kRequests; ++i) {
    const bool deferred = i % 3 != 0;
    const DevicePathBytes path = deferred ? DiskFile(i) : FvFilePath(kArea, static_cast<uint32_t>(100 + i));
    ASSERT_EQ(Request(path), deferred ? EFI_ACCESS_DENIED : EFI_SUCCESS);
    const size_t reads = mirror.Reads();
    const auto firstNew = mirror.CatchUp();
    // The last entry checked, the new one read, and the end of the list.
    EXPECT_LE(mirror.Reads() - reads, 3u) << "request " << i;
    if (deferred) {
      ASSERT_EQ(firstNew, listed) << "request " << i;
      ++listed;
    } else {
      EXPECT_EQ(firstNew, std::nullopt) << "request " << i;
    }
    ASSERT_EQ(mirror.Size(), listed);
    if (deferred) {
      EXPECT_EQ(mirror.Entries().back().path, path);
    }
  }
  ExpectSameAsWalk();
}

TEST_F(Mirror, AnImageRefusedAgainAddsNothing) {
  const DevicePathBytes a = DiskFile(1), b = DiskFile(2);
  Request(a);
  Request(b);
  ASSERT_EQ(mirror.CatchUp(), 0u);
  EXPECT_EQ(Request(a), EFI_ACCESS_DENIED);
  EXPECT_EQ(mirror.CatchUp(), std::nullopt);
  EXPECT_EQ(mirror.Find(a), 0u);
  EXPECT_EQ(mirror.Find(b), 1u);
  EXPECT_EQ(mirror.Find(DiskFile(3)), std::nullopt);
  ExpectSameAsWalk();
}

// After End-of-DXE an image that was deferred is marked loaded, and a walk
// from index 0 drops it: the list no longer holds what the mirror last read.
struct DroppedEntry {
  const char *name;
  size_t index;
};

class MirrorOfAShrunkList : public Mirror, public ::testing::WithParamInterface<DroppedEntry> {};

TEST_P(MirrorOfAShrunkList, IsReadWholeAgain) {
  const size_t dropped = GetParam().index;
  const DevicePathBytes paths[] = {DiskFile(1), DiskFile(2), DiskFile(3)};
  for (const auto &path : paths) ASSERT_EQ(Request(path), EFI_ACCESS_DENIED);
  ASSERT_EQ(mirror.CatchUp(), 0u);
  EndOfDxe();
  ASSERT_EQ(Request(paths[dropped]), EFI_SUCCESS);
  ASSERT_EQ(List().size(), 2u);               // the boot manager's walk compacts the list
  EXPECT_EQ(mirror.CatchUp(), std::nullopt);  // nothing new, only fewer
  EXPECT_EQ(mirror.Find(paths[dropped]), std::nullopt);
  ExpectSameAsWalk();
}

INSTANTIATE_TEST_SUITE_P(Dropped, MirrorOfAShrunkList,
                         ::testing::Values(DroppedEntry{"First", 0}, DroppedEntry{"Middle", 1},
                                           DroppedEntry{"Last", 2}),
                         fwtest::CaseName());

}  // namespace
}  // namespace warden_dispatch
