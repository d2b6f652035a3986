// Which images and partition tables Warden hands to the measurement
// service, with which arguments, as the firmware core starts images.
#include <cstring>

#include "warden_measure/MeasureFixture.h"

namespace warden_measure {
namespace {

using platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION;
using platform::dxe::EV_EFI_GPT_EVENT;

// One GUID names both the flash area and the volume, which ties the volume to its trusted area.
const EFI_GUID kArea = test_support::TestGuid(1);

// What the service is given for a disk: the image path up to the hard-drive
// node at offset, that node retyped as End Entire with its length and data kept.
DevicePathBytes CutAt(const DevicePathBytes &path, size_t offset) {
  // Bytes 2 and 3 of a node hold its length, low byte first. A 42-byte hard-drive node stores 2A
  // 00, so the copy ends at offset + 42 and no separate End node follows.
  DevicePathBytes cut(path.begin(), path.begin() + offset + (path[offset + 2] | path[offset + 3] << 8));
  cut[offset] = 0x7F;
  cut[offset + 1] = 0xFF;
  return cut;
}

class Handler : public MeasureTest {
 protected:
  // A trusted volume: images in it are firmware.
  DevicePathBytes FirmwarePath() {
    // The area goes into the record that is published when the driver loads, so this has to run
    // before Boot().
    Area(kArea, 0xFF000000, 0x100000, true);
    InstalledVolume(kArea);
    return FvFilePath(kArea);
  }
};

TEST_F(Handler, FirmwareDriverIsNotMeasured) {
  const DevicePathBytes path = FirmwarePath();
  // Subsystem 11 marks a boot service driver, while the applications measured in the other tests
  // report 10. The request itself still succeeds.
  image = WithSubsystem(image, 11);
  Boot();
  EXPECT_EQ(Request(path), EFI_SUCCESS);
  EXPECT_TRUE(service.PeImageCalls().empty());
  EXPECT_TRUE(service.GptDiskCalls().empty());
}

TEST_F(Handler, FirmwareApplicationIsMeasuredWithoutPathOrPartitionTable) {
  const DevicePathBytes path = FirmwarePath();
  // With the setting on, a missing partition-table call comes from the image being firmware and
  // not from the setting.
  pcdSetting = true;
  Boot();
  ASSERT_EQ(Request(path), EFI_SUCCESS);
  ASSERT_EQ(service.PeImageCalls().size(), 1u);
  const auto &call = service.PeImageCalls()[0];
  EXPECT_EQ(call.flag, 0);
  // Comparing pointers shows that the service gets the caller's own buffer, not a copy of it.
  EXPECT_EQ(call.buffer, image.data());
  EXPECT_EQ(call.size, image.size());
  EXPECT_EQ(call.imageType, 10);
  EXPECT_EQ(call.handle, nullptr);
  EXPECT_FALSE(call.path.has_value());
  EXPECT_TRUE(service.GptDiskCalls().empty());
  ASSERT_EQ(service.Measurements().size(), 1u);
  EXPECT_EQ(service.Measurements()[0].pcr, 4u);
  EXPECT_EQ(service.Measurements()[0].eventType, EV_EFI_BOOT_SERVICES_APPLICATION);
}

TEST_F(Handler, SataGptDiskIsCutAtTheHardDriveNodeThenTheImageMeasured) {
  Disk(SataDisk());
  Boot();
  // Counted after Boot() so that blocks the driver keeps from loading don't enter the comparison
  // at the end of the test.
  const size_t blocksBefore = WardenBlocks();
  const DevicePathBytes path = SataFile();
  ASSERT_EQ(Request(path), EFI_SUCCESS);

  ASSERT_EQ(service.GptDiskCalls().size(), 1u);
  // A disk path ends in a 4-byte End node, so its size less 4 is the offset where the hard-drive
  // node starts in the longer file path.
  EXPECT_EQ(service.GptDiskCalls()[0].path, CutAt(path, SataDisk().size() - 4));
  EXPECT_EQ(service.GptDiskCalls()[0].status, EFI_SUCCESS);

  ASSERT_EQ(service.PeImageCalls().size(), 1u);
  // The image call must carry the full path, with no trace of the cut made for the table.
  EXPECT_EQ(service.PeImageCalls()[0].path, path);
  EXPECT_EQ(service.PeImageCalls()[0].imageType, 10);

  ASSERT_EQ(service.Measurements().size(), 2u);
  EXPECT_EQ(service.Measurements()[0].pcr, 5u);
  EXPECT_EQ(service.Measurements()[0].eventType, EV_EFI_GPT_EVENT);
  EXPECT_EQ(service.Measurements()[1].pcr, 4u);
  EXPECT_EQ(WardenBlocks(), blocksBefore) << "a path copy was not freed";
}

TEST_F(Handler, SecondImageFromTheSameDiskMeasuresItsTableOnce) {
  Disk(SataDisk());
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  // Warden hands the disk over for each image. It is the service that recognises the repeated
  // table, which is why two calls leave one PCR 5 measurement.
  EXPECT_EQ(service.GptDiskCalls().size(), 2u);
  size_t tables = 0;
  for (const auto &m : service.Measurements()) tables += m.pcr == 5;
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(service.PeImageCalls().size(), 2u);
}

struct SettingCase {
  const char *name;
  bool tcg;
  std::optional<bool> pcd;  // nullopt: no PCD protocol
  bool tableMeasured;
};

class PartitionTableSetting : public Handler, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(PartitionTableSetting, DecidesWhetherTheTableIsHandedOver) {
  installTcg = GetParam().tcg;
  pcdSetting = GetParam().pcd;
  Disk(SataDisk());
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  EXPECT_EQ(service.GptDiskCalls().size(), GetParam().tableMeasured ? 1u : 0u);
  ASSERT_EQ(service.PeImageCalls().size(), 1u) << "the image is measured either way";
  // This tests whether a setting exists, not whether it is true. TcgSettingOff therefore also
  // requires the read, although the table is handed over there in any case.
  if (GetParam().pcd) {
    ASSERT_FALSE(pcd.BoolReads().empty());
    EXPECT_EQ(pcd.BoolReads()[0], PCD_TOKEN_MEASURE_GPT);
  }
}

// The table is handed over when TCG is installed or the setting reads true. A missing PCD protocol
// counts as off, so NeitherTcgNorPcd gives no call while TcgWithoutPcd gives one.
INSTANTIATE_TEST_SUITE_P(Settings, PartitionTableSetting,
                         ::testing::Values(SettingCase{"NeitherTcgNorPcd", false, std::nullopt, false},
                                           SettingCase{"NoTcgSettingOff", false, false, false},
                                           SettingCase{"NoTcgSettingOn", false, true, true},
                                           SettingCase{"TcgSettingOff", true, false, true},
                                           SettingCase{"TcgWithoutPcd", true, std::nullopt, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Handler, TwoHardDriveNodesFirstUnbackedTriesTheSecond) {
  // Only the path up to the second hard-drive node is a Block I/O device.
  const DevicePathBytes disk =
      DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).HardDriveGpt(1, 2048, 2048, kDiskSignature).Sata(0, 0xFFFF, 0).End();
  Disk(disk);
  Boot();
  const size_t blocksBefore = WardenBlocks();
  const DevicePathBytes path = DevicePathBuilder()
                                   .PciRoot(0)
                                   .Pci(0x1F, 2)
                                   .HardDriveGpt(1, 2048, 2048, kDiskSignature)
                                   .Sata(0, 0xFFFF, 0)
                                   .HardDriveGpt(2, 4096, 2048, kDiskSignature)
                                   .File(u"\\app.efi")
                                   .End();
  ASSERT_EQ(Request(path), EFI_SUCCESS);
  // The path has two hard-drive nodes but only one call is expected: cutting at the first matches
  // no Block I/O device, so the service isn't called for it and the search moves on.
  ASSERT_EQ(service.GptDiskCalls().size(), 1u);
  // The first hard-drive node is written back before the second is cut.
  EXPECT_EQ(service.GptDiskCalls()[0].path, CutAt(path, disk.size() - 4));
  ASSERT_EQ(service.PeImageCalls().size(), 1u);
  EXPECT_EQ(service.PeImageCalls()[0].path, path);
  EXPECT_EQ(WardenBlocks(), blocksBefore);
}

TEST_F(Handler, FailedTableMeasurementRestoresTheNodeAndGoesOn) {
  const DevicePathBytes first = SataDisk();
  Disk(first);
  const DevicePathBytes second = DevicePathBuilder()
                                     .PciRoot(0)
                                     .Pci(0x1F, 2)
                                     .Sata(0, 0xFFFF, 0)
                                     .HardDriveGpt(1, 2048, 2048, kDiskSignature)
                                     .End();
  Disk(second);
  // Both prefixes of the requested path are disks here, so a failure on the first must lead to a
  // call for the second. Neither the request nor the image measurement may fail because of it.
  service.FailGptDisk(EFI_DEVICE_ERROR);
  Boot();
  const DevicePathBytes path = DevicePathBuilder()
                                   .PciRoot(0)
                                   .Pci(0x1F, 2)
                                   .Sata(0, 0xFFFF, 0)
                                   .HardDriveGpt(1, 2048, 2048, kDiskSignature)
                                   .HardDriveGpt(2, 4096, 2048, kDiskSignature)
                                   .File(u"\\app.efi")
                                   .End();
  ASSERT_EQ(Request(path), EFI_SUCCESS);
  ASSERT_EQ(service.GptDiskCalls().size(), 2u);
  EXPECT_EQ(service.GptDiskCalls()[0].path, CutAt(path, first.size() - 4));
  // The second cut path still contains the first hard-drive node. Had that node kept its End
  // Entire type, the bytes would differ and the path would appear to end one node early.
  EXPECT_EQ(service.GptDiskCalls()[1].path, CutAt(path, second.size() - 4))
      << "the first hard-drive node was not written back";
  ASSERT_EQ(service.PeImageCalls().size(), 1u);
  EXPECT_EQ(service.PeImageCalls()[0].path, path);
}

struct RefusedCase {
  const char *name;
  Bytes image;
  EFI_STATUS status;
};

class RefusedImage : public Handler, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedImage, StopsTheImageAndMeasuresNothing) {
  Disk(SataDisk());
  image = GetParam().image;
  Boot();
  EXPECT_EQ(Request(SataFile()), GetParam().status);
  EXPECT_TRUE(service.PeImageCalls().empty());
  // A good image from this disk would cause one table call, so an empty list shows that the image
  // is checked before its disk is handed over.
  EXPECT_TRUE(service.GptDiskCalls().empty());
}

Bytes CutShort() {
  Bytes b = Application();
  // Only the tail is dropped. The headers stay intact and still describe the full section, so the
  // fault shows only when the section's extent is compared with the buffer size.
  b.resize(b.size() - 0x100);  // the last section runs past the end
  return b;
}

// A well-formed image for another machine type is unsupported, whereas one whose structure can't
// be read or doesn't fit its buffer is a load error.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImage,
    ::testing::Values(RefusedCase{"MachineArm", WithSubsystem(test_support::PeImageBuilder().Machine(0x01C2).AddSection(0x200).Build(), 10),
                                  EFI_UNSUPPORTED},
                      RefusedCase{"NotPe", Bytes(512, 0xC3), EFI_LOAD_ERROR},
                      RefusedCase{"SectionBeyondFile", CutShort(), EFI_LOAD_ERROR}),
    [](const auto &info) { return std::string(info.param.name); });

// A service missing at load and at the first image must not be remembered as absent. The first
// image starts unmeasured and isn't made up for later, so both counts end at one, not two.
TEST_F(Handler, ServiceInstalledLateMeasuresTheImagesAfterIt) {
  installService = false;
  Disk(SataDisk());
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  EXPECT_TRUE(service.PeImageCalls().empty());
  ASSERT_EQ(service.Install(), EFI_SUCCESS);
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  EXPECT_EQ(service.PeImageCalls().size(), 1u);
  EXPECT_EQ(service.GptDiskCalls().size(), 1u);
}

TEST_F(Handler, ImageWithoutPathIsMeasuredWithoutTable) {
  Boot();
  // Called directly because Request() takes its path from a byte vector. With no path there is no
  // hard-drive node to search for, yet the image must still be measured.
  ASSERT_EQ(board.Security().FileAuthentication(nullptr, image.data(), image.size(), false), EFI_SUCCESS);
  ASSERT_EQ(service.PeImageCalls().size(), 1u);
  EXPECT_FALSE(service.PeImageCalls()[0].path.has_value());
  EXPECT_TRUE(service.GptDiskCalls().empty());
}

}  // namespace
}  // namespace warden_measure
