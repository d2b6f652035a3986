// Deferred images: refused and listed once before End-of-DXE, let through
// after it, dropped from the list by the next walk from index 0, and the
// ready-to-lock halt when an image from outside the firmware passed between
// End-of-DXE and ready-to-lock.
#include "WardenFixture.h"

namespace warden_dispatch {
namespace {

const EFI_GUID kArea = TestGuid(1);

DevicePathBytes DiskFile(const std::u16string &name) {
  return DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).File(name).End();
}

class Deferral : public WardenTest {
 protected:
  void SetUp() override {
    Area(kArea, 0xFF000000, 0x01000000, true);
    InstalledVolume(kArea);
    Load();
  }
};

TEST_F(Deferral, SameImageTwiceIsRefusedTwiceAndListedOnce) {
  DevicePathBytes path = DiskFile(u"\\a.efi");
  EXPECT_EQ(Request(path, true), EFI_ACCESS_DENIED);
  EXPECT_EQ(Request(path, false), EFI_ACCESS_DENIED);
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, path);
  EXPECT_EQ(list[0].bootOption, TRUE);  // the policy of the request that listed it
  EXPECT_EQ(list[0].image, nullptr);
  EXPECT_EQ(list[0].imageSize, 0u);
  EXPECT_TRUE(board.Policy().Calls().empty());  // the handlers never ran
}

// Without memory for the path copy or for a larger list, the image is refused
// and not listed, and the list stays whole; the next request lists it.
TEST_F(Deferral, NoMemoryRefusesWithoutListing) {
  constexpr size_t kEntryBytes = 16;  // path pointer and two BOOLEANs, padded
  DevicePathBytes a = DiskFile(u"\\a.efi"), b = DiskFile(u"\\bb.efi"), c = DiskFile(u"\\ccc.efi");
  ASSERT_EQ(Request(a), EFI_ACCESS_DENIED);
  p.Memory().FailAllOfSize(b.size());  // the copy of b
  EXPECT_EQ(Request(b), EFI_ACCESS_DENIED);
  p.Memory().ClearFaults();
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(Request(b), EFI_ACCESS_DENIED);
  p.Memory().FailAllOfSize(3 * kEntryBytes);  // the list grown for c
  EXPECT_EQ(Request(c), EFI_ACCESS_DENIED);
  p.Memory().ClearFaults();
  auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, a);
  EXPECT_EQ(list[1].path, b);
  EXPECT_EQ(Request(c), EFI_ACCESS_DENIED);
  list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].path, c);
  // One list array is left, and no path copy was made twice.
  EXPECT_EQ(WardenBlocksOfSize(3 * kEntryBytes), 1u);
  EXPECT_EQ(WardenBlocksOfSize(2 * kEntryBytes), 0u);
  EXPECT_EQ(WardenBlocksOfSize(b.size()), 1u);
}

TEST_F(Deferral, ListKeepsTheOrderAndEachBootOption) {
  DevicePathBytes a = DiskFile(u"\\a.efi"), b = DiskFile(u"\\b.efi"), c = DiskFile(u"\\c.efi");
  Request(a, false);
  Request(b, true);
  Request(c, false);
  auto list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, a);
  EXPECT_EQ(list[1].path, b);
  EXPECT_EQ(list[2].path, c);
  EXPECT_EQ(list[0].bootOption, FALSE);
  EXPECT_EQ(list[1].bootOption, TRUE);
  // The list hands out its own copies, not the caller's buffers.
  EXPECT_NE(static_cast<const void *>(list[0].listed), static_cast<const void *>(a.data()));
}

TEST_F(Deferral, LongerOrShorterPathsAreOtherImages) {
  DevicePathBytes base = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).File(u"\\a.efi").End();
  DevicePathBytes longer =
      DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).File(u"\\a.efi").Offset(0, 1).End();
  DevicePathBytes shorter = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();
  Request(base);
  Request(longer);
  Request(shorter);
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(Deferral, InvalidPathIsRefusedAndNeverListed) {
  // A file path node whose last character is not NUL fails the size check.
  DevicePathBytes bad =
      DevicePathBuilder().PciRoot(0).Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'a', 0, 'b', 0}).End();
  // A node shorter than its header.
  DevicePathBytes shortNode = DevicePathBuilder().PciRoot(0).Raw({0x04, 0x04, 0x02, 0x00}).End();
  EXPECT_EQ(Request(bad), EFI_ACCESS_DENIED);
  EXPECT_EQ(Request(shortNode), EFI_ACCESS_DENIED);
  EXPECT_TRUE(List().empty());
  // A valid image after them is still listed at index 0.
  DevicePathBytes good = DiskFile(u"\\a.efi");
  Request(good);
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, good);
}

// A path that fails the size check has size 0; it must not match the first
// entry by comparing no bytes at all.
TEST_F(Deferral, InvalidPathAfterEndOfDxeMarksNoEntry) {
  DevicePathBytes good = DiskFile(u"\\a.efi");
  Request(good);
  EndOfDxe();
  DevicePathBytes bad =
      DevicePathBuilder().PciRoot(0).Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'a', 0, 'b', 0}).End();
  EXPECT_EQ(Request(bad), EFI_SUCCESS);
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, good);
}

TEST_F(Deferral, RequestsWithoutABufferAreNeverDeferred) {
  DevicePathBytes path = DiskFile(u"\\a.efi");
  EXPECT_EQ(Connect(path), EFI_SUCCESS);
  EXPECT_EQ(board.Security().FileAuthenticationState(0, path.data()), EFI_SUCCESS);
  EXPECT_TRUE(List().empty());
}

TEST_F(Deferral, NullPathWithABufferSkipsTheDeferralStep) {
  EXPECT_EQ(board.Security().FileAuthentication(nullptr, image.data(), image.size(), false), EFI_SUCCESS);
  EXPECT_TRUE(List().empty());
  // ConnectPolicyHandler does not ask the policy about a null path.
  EXPECT_TRUE(board.Policy().Calls().empty());
}

TEST_F(Deferral, FirmwareImagesNeverReachTheDeferralStep) {
  EXPECT_EQ(Request(FvFilePath(kArea)), EFI_SUCCESS);
  EXPECT_TRUE(List().empty());
}

TEST_F(Deferral, AfterEndOfDxeTheImagePassesAndLeavesTheListAtTheNextWalk) {
  DevicePathBytes a = DiskFile(u"\\a.efi"), b = DiskFile(u"\\b.efi"), c = DiskFile(u"\\c.efi");
  Request(a);
  Request(b);
  Request(c);
  EndOfDxe();
  EXPECT_EQ(Request(b), EFI_SUCCESS);
  EXPECT_EQ(board.Policy().Calls().size(), 1u);  // the handlers ran this time
  // Index 1 first: no compaction, b is still there.
  platform::dxe::DeferredImage entry{};
  ASSERT_EQ(board.Security().GetImageInfo(1, &entry), EFI_SUCCESS);
  EXPECT_EQ(entry.path, b);
  // A walk from 0 drops b, only b.
  auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, a);
  EXPECT_EQ(list[1].path, c);
  // A new image after End-of-DXE passes and is not listed.
  EXPECT_EQ(Request(DiskFile(u"\\d.efi")), EFI_SUCCESS);
  EXPECT_EQ(List().size(), 2u);
}

TEST_F(Deferral, GetImageInfoArguments) {
  Request(DiskFile(u"\\a.efi"));
  void *iface = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gEfiDeferredImageLoadProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  auto *dil = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *>(iface);
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  VOID *img = nullptr;
  UINTN size = 0;
  BOOLEAN boot = FALSE;
  struct Args {
    const char *name;
    bool self, path, image, size, boot;
  };
  const Args cases[] = {{"This", false, true, true, true, true},
                        {"ImageDevicePath", true, false, true, true, true},
                        {"Image", true, true, false, true, true},
                        {"ImageSize", true, true, true, false, true},
                        {"BootOption", true, true, true, true, false}};
  for (const Args &a : cases) {
    SCOPED_TRACE(a.name);
    EFI_STATUS status = EFI_ABORTED;
    ASSERT_TRUE(p.Call([&] {
      status = dil->GetImageInfo(a.self ? dil : nullptr, 0, a.path ? &path : nullptr, a.image ? &img : nullptr,
                                 a.size ? &size : nullptr, a.boot ? &boot : nullptr);
    }));
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  }
  platform::dxe::DeferredImage entry{};
  EXPECT_EQ(board.Security().GetImageInfo(1, &entry), EFI_NOT_FOUND);
  EXPECT_EQ(board.Security().GetImageInfo(0, &entry), EFI_SUCCESS);
}

// The halt and its absence, each in a boot of its own.
class ReadyToLockHalt : public WardenTest {
 protected:
  void Boot() {
    Area(kArea, 0xFF000000, 0x01000000, true);
    InstalledVolume(kArea);
    Load();
  }
};

TEST_F(ReadyToLockHalt, ImageAfterEndOfDxeBeforeReadyToLockHaltsWithAStatusCode) {
  Boot();
  DevicePathBytes path = DiskFile(u"\\a.efi");
  Request(path);
  EndOfDxe();
  EXPECT_EQ(Request(path), EFI_SUCCESS);
  EXPECT_FALSE(p.Ended());
  ReadyToLock();
  ASSERT_TRUE(p.Ended());
  EXPECT_EQ(p.Result().kind, platform::BootResult::Kind::Halt);
  ASSERT_TRUE(p.Result().lastStatusCode.has_value());
  EXPECT_EQ(p.Result().lastStatusCode->first, 0x90000002u);
  EXPECT_EQ(p.Result().lastStatusCode->second, 0x03050007u);
  const auto &reports = board.StatusCode().Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].instance, 0u);
  ASSERT_TRUE(reports[0].hasCallerId);
  const EFI_GUID warden = {0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};
  EXPECT_TRUE(reports[0].callerId == warden);
  EXPECT_FALSE(reports[0].hasData);
  // Nothing more of the boot runs.
  EXPECT_FALSE(p.Call([] {}));
}

TEST_F(ReadyToLockHalt, AnImageNeverListedAlsoCounts) {
  Boot();
  EndOfDxe();
  EXPECT_EQ(Request(DiskFile(u"\\new.efi")), EFI_SUCCESS);
  ReadyToLock();
  EXPECT_TRUE(p.Ended());
}

TEST_F(ReadyToLockHalt, HaltWithoutTheStatusCodeProtocolReportsNothing) {
  installStatusCode = false;
  Boot();
  EndOfDxe();
  Request(DiskFile(u"\\a.efi"));
  ReadyToLock();
  ASSERT_TRUE(p.Ended());
  EXPECT_EQ(p.Result().kind, platform::BootResult::Kind::Halt);
  EXPECT_FALSE(p.Result().lastStatusCode.has_value());
}

TEST_F(ReadyToLockHalt, NoHaltWhenOnlyFirmwareImagesRanAfterEndOfDxe) {
  Boot();
  Request(DiskFile(u"\\a.efi"));
  EndOfDxe();
  EXPECT_EQ(Request(FvFilePath(kArea)), EFI_SUCCESS);
  EXPECT_EQ(Connect(DiskFile(u"\\a.efi")), EFI_SUCCESS);  // connects are not images
  ReadyToLock();
  EXPECT_FALSE(p.Ended());
  EXPECT_TRUE(board.StatusCode().Reports().empty());
}

TEST_F(ReadyToLockHalt, NoHaltWhenImagesComeAfterReadyToLock) {
  Boot();
  EndOfDxe();
  ReadyToLock();
  EXPECT_EQ(Request(DiskFile(u"\\a.efi")), EFI_SUCCESS);
  ReadyToLock();  // a second instance: the check was made once
  EXPECT_FALSE(p.Ended());
}

TEST_F(ReadyToLockHalt, NoHaltWhenReadyToLockWasInstalledBeforeWardenStarted) {
  ASSERT_EQ(ReadyToLock(), EFI_SUCCESS);
  Boot();
  EndOfDxe();
  EXPECT_EQ(Request(DiskFile(u"\\a.efi")), EFI_SUCCESS);
  ReadyToLock();
  EXPECT_FALSE(p.Ended());
  EXPECT_TRUE(board.StatusCode().Reports().empty());
}

TEST_F(ReadyToLockHalt, NoHaltBeforeEndOfDxe) {
  Boot();
  Request(DiskFile(u"\\a.efi"));  // refused, so it never ran
  ReadyToLock();
  EXPECT_FALSE(p.Ended());
  EndOfDxe();
  EXPECT_EQ(Request(DiskFile(u"\\a.efi")), EFI_SUCCESS);
  ReadyToLock();  // the check was made at the first instance
  EXPECT_FALSE(p.Ended());
}

}  // namespace
}  // namespace warden_dispatch
