// Every origin rule and its position checks, with the origin code each
// gives: the security protocols show only "firmware or not", but the
// verification policy and the measurement tell option ROMs, removable and
// fixed media and unknown origins apart. One board carries every kind of
// handle; which volumes are trusted is the test's choice.
#include <ostream>
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include "platform/dxe/DxeBoard.h"
#include "support/DevicePathBuilder.h"
#include "warden/dispatch/Origin.h"
#include "warden_units/WardenUnits.h"

namespace {

using fwtest::PrintTo;

using platform::dxe::DevicePathBytes;
using platform::dxe::FirmwareVolumeModel;
using test_support::DevicePathBuilder;
using test_support::TestGuid;

// Builds a board of firmware volumes, PCI devices, block devices and load-file handles, runs the
// origin classifier over a table of device paths and compares the exact code it returns. Cases()
// and SetUp() work as a pair: the path helpers below build both the paths to classify and the
// paths handles are installed at, so a change to a helper moves both sides together. Several cases
// that expect an unknown origin have a handle that would otherwise match, so the result comes from
// the position or trust check and not from a failed look-up.
const EFI_GUID kTrusted = TestGuid(1);
// Installed like the trusted volume but never passed to TrustVolume(), so a file in it tests trust
// and not a missing handle.
const EFI_GUID kUntrusted = TestGuid(2);
const EFI_GUID kNested = TestGuid(3);
const EFI_GUID kMapped = TestGuid(4);
const EFI_GUID kSomeVendor = TestGuid(5);
// Start of the kMapped volume, which is 0x10000 bytes long. Its node runs from 0xFF800000 to
// 0xFF80FFFF, as the end address is inclusive.
constexpr uint64_t kMappedBase = 0xFF800000;

DevicePathBuilder Root() { return DevicePathBuilder().PciRoot(0); }
DevicePathBuilder FixedDisk() { return Root().Pci(0x1F, 2).Sata(0, 0xFFFF, 0); }
// FixedDisk2() and UsbStick2() differ from the first pair in the port alone. SetUp() gives them
// Block IO 2 without Block IO, so either protocol is tested with both fixed and removable media.
DevicePathBuilder FixedDisk2() { return Root().Pci(0x1F, 2).Sata(1, 0xFFFF, 0); }
DevicePathBuilder UsbStick() { return Root().Pci(0x14, 0).Usb(3, 0); }
DevicePathBuilder UsbStick2() { return Root().Pci(0x14, 0).Usb(4, 0); }
DevicePathBuilder Mac() { return DevicePathBuilder().Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1); }

// What a case takes away from the board.
struct Board {
  bool firmwareLoadFile = true;  // the load-file handle at VenMedia(FirmwareLoadFileGuid)
};

struct Case {
  const char *name;
  DevicePathBytes path;
  ImageOrigin origin;
  // Defaults to the full board, so a row names it only to take something away.
  Board board = {};
};
// Printed as its name, so test names stay short and stable.

std::vector<Case> Cases() {
  const uint8_t remote[4] = {10, 0, 0, 1};
  auto file = [](DevicePathBuilder b) { return b.File(u"\\EFI\\BOOT\\BOOTX64.EFI").End(); };
  return {
      // Firmware volume files.
      {"fv_file_in_a_trusted_volume", DevicePathBuilder().Fv(kTrusted).FvFile(TestGuid(9)).End(), ORIGIN_FIRMWARE},
      {"fv_file_in_an_untrusted_volume", DevicePathBuilder().Fv(kUntrusted).FvFile(TestGuid(9)).End(), ORIGIN_UNKNOWN},
      {"fv_file_in_a_nested_trusted_volume", DevicePathBuilder().Fv(kTrusted).Fv(kNested).FvFile(TestGuid(9)).End(),
       ORIGIN_FIRMWARE},
      {"second_volume_node_not_covered_by_the_handle",
       DevicePathBuilder().Fv(kTrusted).Fv(kUntrusted).FvFile(TestGuid(9)).End(), ORIGIN_UNKNOWN},
      {"fv_file_not_last", DevicePathBuilder().Fv(kTrusted).FvFile(TestGuid(9)).Offset(0, 0xFF).End(), ORIGIN_UNKNOWN},
      {"fv_without_a_file", DevicePathBuilder().Fv(kTrusted).End(), ORIGIN_UNKNOWN},
      {"fv_followed_by_a_file_path_node", DevicePathBuilder().Fv(kTrusted).File(u"\\a.efi").End(), ORIGIN_UNKNOWN},
      {"fv_of_no_volume", DevicePathBuilder().Fv(TestGuid(40)).FvFile(TestGuid(9)).End(), ORIGIN_UNKNOWN},
      // Memory-mapped nodes: a PCI ROM image first, else a volume file.
      {"memory_mapped_trusted_volume",
       DevicePathBuilder().MemoryMapped(0xB, kMappedBase, kMappedBase + 0xFFFF).FvFile(TestGuid(9)).End(),
       ORIGIN_FIRMWARE},
      {"memory_mapped_elsewhere", DevicePathBuilder().MemoryMapped(0xB, 0x1000, 0x1FFF).FvFile(TestGuid(9)).End(),
       ORIGIN_UNKNOWN},
      {"memory_mapped_embedded_rom", Root().Pci(2, 0).MemoryMapped(0xB, 0xC0000, 0xDFFFF).End(), ORIGIN_FIRMWARE},
      {"memory_mapped_add_in_rom", Root().Pci(3, 0).MemoryMapped(0xB, 0xC0000, 0xDFFFF).End(), ORIGIN_OPTION_ROM},
      // Relative offset ranges: PCI option ROMs.
      {"offset_embedded_rom", Root().Pci(2, 0).Offset(0, 0xFFFF).End(), ORIGIN_FIRMWARE},
      {"offset_add_in_rom", Root().Pci(3, 0).Offset(0, 0xFFFF).End(), ORIGIN_OPTION_ROM},
      {"offset_attributes_fail", Root().Pci(4, 0).Offset(0, 0xFFFF).End(), ORIGIN_UNKNOWN},
      {"offset_of_no_device", Root().Pci(5, 0).Offset(0, 0xFFFF).End(), ORIGIN_UNKNOWN},
      {"offset_not_right_after_the_device", Root().Pci(3, 0).Pci(0, 0).Offset(0, 0xFFFF).End(), ORIGIN_UNKNOWN},
      {"offset_not_last", Root().Pci(3, 0).Offset(0, 0xFFFF).Offset(0, 0xFF).End(), ORIGIN_UNKNOWN},
      // File paths: the block device's medium decides.
      {"file_on_a_fixed_disk", file(FixedDisk()), ORIGIN_FIXED_MEDIA},
      {"file_on_a_fixed_disk_partition", file(FixedDisk().HardDriveGpt(1, 0x800, 0x100000, TestGuid(50))),
       ORIGIN_FIXED_MEDIA},
      {"file_on_a_removable_disk", file(UsbStick()), ORIGIN_REMOVABLE_MEDIA},
      {"file_on_block_io2_removable", file(UsbStick2()), ORIGIN_REMOVABLE_MEDIA},
      {"file_on_block_io2_fixed", file(FixedDisk2()), ORIGIN_FIXED_MEDIA},
      {"file_on_no_block_device", file(Root().Pci(0x1E, 0)), ORIGIN_UNKNOWN},
      {"file_node_first", file(DevicePathBuilder()), ORIGIN_UNKNOWN},
      // The firmware's load-file handle.
      {"load_file_image", DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).FvFile(TestGuid(9)).End(),
       ORIGIN_FIRMWARE},
      {"load_file_without_a_file_node", DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).End(), ORIGIN_FIRMWARE},
      {"load_file_two_file_nodes",
       DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).FvFile(TestGuid(9)).FvFile(TestGuid(10)).End(),
       ORIGIN_UNKNOWN},
      {"load_file_vendor_node_too_long",
       DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid, {1}).FvFile(TestGuid(9)).End(), ORIGIN_UNKNOWN},
      {"load_file_vendor_node_not_first", Root().VenMedia(gFirmwareLoadFileGuid).FvFile(TestGuid(9)).End(),
       ORIGIN_UNKNOWN},
      {"load_file_other_vendor", DevicePathBuilder().VenMedia(kSomeVendor).FvFile(TestGuid(9)).End(), ORIGIN_UNKNOWN},
      {"load_file_vendor_node_without_a_handle",
       DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).FvFile(TestGuid(9)).End(),
       ORIGIN_UNKNOWN,
       {.firmwareLoadFile = false}},
      // Network, and the first rule-bearing node deciding.
      {"network", Root().Pci(0x1C, 0).Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1).Ipv4(remote, 6, false).End(),
       ORIGIN_REMOVABLE_MEDIA},
      {"mac_before_a_trusted_volume_file", Mac().Fv(kTrusted).FvFile(TestGuid(9)).End(), ORIGIN_REMOVABLE_MEDIA},
      {"file_node_before_an_embedded_rom_offset", Root().Pci(2, 0).File(u"\\rom.bin").Offset(0, 0xFFFF).End(),
       ORIGIN_UNKNOWN},
      // A first rule-bearing node whose classifier says unknown still decides:
      // the MAC node after it, which would say removable, is not looked at.
      {"untrusted_volume_node_before_a_mac_node", DevicePathBuilder().Fv(kUntrusted).Mac({0, 1, 2, 3, 4, 5}, 1).End(),
       ORIGIN_UNKNOWN},
      {"file_node_on_no_device_before_a_mac_node",
       Root().Pci(0x1E, 0).File(u"\\a.efi").Mac({0, 1, 2, 3, 4, 5}, 1).End(), ORIGIN_UNKNOWN},
      {"end_instance_is_walked_over", Root().EndInstance().Mac({0, 1, 2, 3, 4, 5}, 1).End(), ORIGIN_REMOVABLE_MEDIA},
      {"no_rule_bearing_node", Root().Pci(2, 0).End(), ORIGIN_UNKNOWN},
      {"end_entire_only", DevicePathBuilder().End(), ORIGIN_UNKNOWN},
      // A malformed path is refused before any rule, even one needing no look-up.
      {"node_shorter_than_its_header", Mac().Raw({0x01, 0x01, 0x02, 0x00}).End(), ORIGIN_UNKNOWN},
  };
}

class OriginCodes : public warden_units::WardenUnitTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    WardenUnitTest::SetUp();
    const Board &extras = GetParam().board;
    FirmwareVolumeModel &trusted = InstallVolume(kTrusted, FirmwareVolumeModel::FvPath(kTrusted));
    InstallVolume(kUntrusted, FirmwareVolumeModel::FvPath(kUntrusted));
    FirmwareVolumeModel &nested = InstallVolume(kNested, DevicePathBuilder().Fv(kTrusted).Fv(kNested).End());
    FirmwareVolumeModel &mapped =
        InstallVolume(kMapped, FirmwareVolumeModel::MemoryMappedPath(0xB, kMappedBase, 0x10000));
    warden_units::TrustVolume(trusted.Handle());
    warden_units::TrustVolume(nested.Handle());
    warden_units::TrustVolume(mapped.Handle());

    InstallPci(2, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, EFI_SUCCESS);
    InstallPci(3, 0, EFI_SUCCESS);
    InstallPci(4, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, EFI_DEVICE_ERROR);

    InstallBlock(FixedDisk().End(), false, true, false);
    InstallBlock(UsbStick().End(), true, true, false);
    InstallBlock(UsbStick2().End(), true, false, true);
    InstallBlock(FixedDisk2().End(), false, false, true);

    if (extras.firmwareLoadFile) InstallLoadFile(DevicePathBuilder().VenMedia(gFirmwareLoadFileGuid).End());
    InstallLoadFile(Root().VenMedia(gFirmwareLoadFileGuid).End());
    InstallLoadFile(DevicePathBuilder().VenMedia(kSomeVendor).End());
  }

  FirmwareVolumeModel &InstallVolume(const EFI_GUID &name, DevicePathBytes path) {
    FirmwareVolumeModel::Config c;
    c.name = name;
    c.devicePath = std::move(path);
    FirmwareVolumeModel &v = board.AddVolume(std::move(c));
    EXPECT_EQ(v.Install(), EFI_SUCCESS);
    return v;
  }
  void InstallPci(uint8_t device, uint64_t attributes, EFI_STATUS status) {
    platform::dxe::PciDeviceModel::Config c;
    c.devicePath = Root().Pci(device, 0).End();
    // Added to the model's default attributes instead of replacing them.
    c.attributes |= attributes;
    c.attributesStatus = status;
    EXPECT_EQ(board.AddPci(std::move(c)).Install(), EFI_SUCCESS);
  }
  void InstallBlock(DevicePathBytes path, bool removable, bool blockIo, bool blockIo2) {
    platform::dxe::BlockDeviceModel::Config c;
    c.devicePath = std::move(path);
    c.removable = removable;
    c.blockIo = blockIo;
    c.blockIo2 = blockIo2;
    EXPECT_EQ(board.AddBlock(std::move(c)).Install(), EFI_SUCCESS);
  }
  void InstallLoadFile(DevicePathBytes path) {
    platform::dxe::LoadFileModel::Config c;
    c.devicePath = std::move(path);
    EXPECT_EQ(board.AddLoadFile(std::move(c)).Install(), EFI_SUCCESS);
  }

  platform::dxe::DxeBoard board{p};
};

TEST_P(OriginCodes, OfEveryRule) {
  const Case &c = GetParam();
  // The path is a plain byte vector. The cast works because the node header is made of byte fields
  // and needs no alignment.
  EXPECT_EQ(ClassifyImageOrigin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.path.data())), c.origin);
}

INSTANTIATE_TEST_SUITE_P(Rules, OriginCodes, ::testing::ValuesIn(Cases()), fwtest::CaseName());

}  // namespace
