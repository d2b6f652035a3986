// Every origin rule and its position checks, seen the way the core sees
// them: before End-of-DXE an image Warden counts as firmware passes the
// deferral step (the handlers run and ask the policy), any other origin is
// refused and listed. Removable, fixed, option-ROM and unknown origins all
// take that second road, so a case here says "firmware" or "not firmware".
#include <ostream>
#include <cctype>

#include "WardenFixture.h"

namespace warden_dispatch {
namespace {

const EFI_GUID kTrusted = TestGuid(1);    // a trusted flash area and the volume of that name
const EFI_GUID kOther = TestGuid(2);      // a second volume name, no descriptor
const EFI_GUID kFirmwareLoadFile = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
const EFI_GUID kSomeVendor = TestGuid(3);
constexpr uint64_t kFlashBase = 0xFF000000;
constexpr uint32_t kFlashSize = 0x01000000;

DevicePathBuilder Root() { return DevicePathBuilder().PciRoot(0); }

struct Board {
  // What the case installs besides the trusted volume Fv(kTrusted).
  bool nestedVolume = false;     // a volume whose path is Fv(kTrusted)/Fv(kOther)
  bool mappedVolume = false;     // a volume at MemoryMapped(0xB, kFlashBase + 0x10000, +0xFFFF)
  int pci = 0;                   // 1: PCI I/O at PciRoot(0)/Pci(2,0); 2: with the embedded-ROM bit; 3: Attributes fails
  int block = 0;                 // 1: fixed Block I/O; 2: removable Block I/O; 3: removable Block I/O 2 only
  bool loadFile = false;         // Load File at VenMedia(FirmwareLoadFileGuid)
  bool loadFileDeep = false;     // Load File at PciRoot(0)/VenMedia(FirmwareLoadFileGuid)
  bool loadFileOtherVendor = false;
};


struct Case {
  const char *name;
  Board board;
  DevicePathBytes path;
  bool firmware;
};
// Printed as its name, so test names stay short and stable.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

DevicePathBytes SataDisk() { return Root().Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End(); }

DevicePathBuilder SataFile() {
  return Root().Pci(0x1F, 2).Sata(0, 0xFFFF, 0).HardDriveGpt(1, 0x800, 0x100000, TestGuid(50)).File(u"\\EFI\\BOOT\\BOOTX64.EFI");
}

std::vector<Case> Cases() {
  const uint8_t remote[4] = {192, 168, 0, 1};
  std::vector<Case> c;
  // Firmware volume files (rule 1).
  c.push_back({"fv file in a trusted volume", {}, DevicePathBuilder().Fv(kTrusted).FvFile(TestGuid(9)).End(), true});
  c.push_back({"fv file in a volume that is not trusted", {}, DevicePathBuilder().Fv(kOther).FvFile(TestGuid(9)).End(), false});
  c.push_back({"fv file in a nested volume covering both volume nodes", {.nestedVolume = true},
               DevicePathBuilder().Fv(kTrusted).Fv(kOther).FvFile(TestGuid(9)).End(), true});
  c.push_back({"second volume node not covered by the volume's handle", {},
               DevicePathBuilder().Fv(kTrusted).Fv(kOther).FvFile(TestGuid(9)).End(), false});
  c.push_back({"fv file followed by another node", {},
               DevicePathBuilder().Fv(kTrusted).FvFile(TestGuid(9)).Offset(0, 0xFF).End(), false});
  c.push_back({"volume node without a file node", {}, DevicePathBuilder().Fv(kTrusted).End(), false});
  c.push_back({"volume node followed by a file path instead of a file node", {},
               DevicePathBuilder().Fv(kTrusted).File(u"\\a.efi").End(), false});
  // Memory-mapped images (rule 2): the PCI ROM check first, then the volume check.
  c.push_back({"memory-mapped volume file in a trusted area", {.mappedVolume = true},
               DevicePathBuilder().MemoryMapped(0xB, kFlashBase + 0x10000, kFlashBase + 0x1FFFF).FvFile(TestGuid(9)).End(),
               true});
  c.push_back({"memory-mapped node with no volume and no PCI device", {},
               DevicePathBuilder().MemoryMapped(0xB, kFlashBase + 0x10000, kFlashBase + 0x1FFFF).FvFile(TestGuid(9)).End(),
               false});
  c.push_back({"memory-mapped ROM image of a PCI device with an embedded ROM", {.pci = 2},
               Root().Pci(2, 0).MemoryMapped(0xB, 0xC0000, 0xDFFFF).End(), true});
  c.push_back({"memory-mapped ROM image of a PCI device without an embedded ROM", {.pci = 1},
               Root().Pci(2, 0).MemoryMapped(0xB, 0xC0000, 0xDFFFF).End(), false});
  // PCI option ROMs (rule 3).
  c.push_back({"option ROM embedded in the platform firmware", {.pci = 2}, Root().Pci(2, 0).Offset(0, 0xFFFF).End(), true});
  c.push_back({"option ROM of an add-in card", {.pci = 1}, Root().Pci(2, 0).Offset(0, 0xFFFF).End(), false});
  c.push_back({"option ROM whose device cannot report its attributes", {.pci = 3},
               Root().Pci(2, 0).Offset(0, 0xFFFF).End(), false});
  c.push_back({"offset node not right after the PCI I/O handle's path", {.pci = 2},
               Root().Pci(2, 0).Pci(0, 0).Offset(0, 0xFFFF).End(), false});
  c.push_back({"offset node followed by another node", {.pci = 2},
               Root().Pci(2, 0).Offset(0, 0xFFFF).Offset(0, 0xFF).End(), false});
  c.push_back({"offset node with no PCI I/O on the path", {}, Root().Pci(2, 0).Offset(0, 0xFFFF).End(), false});
  // Media files (rule 4): never firmware, whatever the medium.
  c.push_back({"file on a fixed disk", {.block = 1}, SataFile().End(), false});
  c.push_back({"file on a removable disk", {.block = 2}, SataFile().End(), false});
  c.push_back({"file on a disk with Block I/O 2 only", {.block = 3}, SataFile().End(), false});
  c.push_back({"file with no block device", {}, SataFile().End(), false});
  // Load-file images (rule 5).
  c.push_back({"firmware load-file image", {.loadFile = true},
               DevicePathBuilder().VenMedia(kFirmwareLoadFile).FvFile(TestGuid(9)).End(), true});
  c.push_back({"firmware load-file image without a file node", {.loadFile = true},
               DevicePathBuilder().VenMedia(kFirmwareLoadFile).End(), true});
  c.push_back({"two file nodes after the vendor node", {.loadFile = true},
               DevicePathBuilder().VenMedia(kFirmwareLoadFile).FvFile(TestGuid(9)).FvFile(TestGuid(10)).End(), false});
  c.push_back({"vendor node of another vendor", {.loadFileOtherVendor = true},
               DevicePathBuilder().VenMedia(kSomeVendor).FvFile(TestGuid(9)).End(), false});
  c.push_back({"vendor node longer than 20 bytes", {.loadFile = true},
               DevicePathBuilder().VenMedia(kFirmwareLoadFile, {1, 2}).FvFile(TestGuid(9)).End(), false});
  c.push_back({"vendor node that is not the first node", {.loadFileDeep = true},
               Root().VenMedia(kFirmwareLoadFile).FvFile(TestGuid(9)).End(), false});
  c.push_back({"firmware vendor node without a load-file handle", {},
               DevicePathBuilder().VenMedia(kFirmwareLoadFile).FvFile(TestGuid(9)).End(), false});
  // Network (rule 6) and the first rule-bearing node deciding.
  c.push_back({"network boot image", {}, Root().Pci(0x1C, 0).Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1).Ipv4(remote, 6, false).End(),
               false});
  c.push_back({"MAC node before a trusted volume's file", {},
               DevicePathBuilder().Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1).Fv(kTrusted).FvFile(TestGuid(9)).End(), false});
  c.push_back({"file path node before an embedded option ROM's offset", {.pci = 2},
               Root().Pci(2, 0).File(u"\\rom.bin").Offset(0, 0xFFFF).End(), false});
  c.push_back({"nodes without a rule before the deciding one", {.pci = 2}, Root().Pci(2, 0).Offset(0, 0xFFFF).End(), true});
  c.push_back({"path of only the End Entire node", {}, DevicePathBuilder().End(), false});
  c.push_back({"path without any rule-bearing node", {}, Root().Pci(2, 0).End(), false});
  return c;
}

class OriginRules : public WardenTest, public ::testing::WithParamInterface<Case> {
 protected:
  void Build(const Board &b) {
    Area(kTrusted, kFlashBase, kFlashSize, true);
    InstalledVolume(kTrusted);
    if (b.nestedVolume) InstalledVolume(kOther, DevicePathBuilder().Fv(kTrusted).Fv(kOther).End());
    if (b.mappedVolume)
      InstalledVolume(TestGuid(20), FirmwareVolumeModel::MemoryMappedPath(0xB, kFlashBase + 0x10000, 0x10000));
    if (b.pci != 0) {
      platform::dxe::PciDeviceModel::Config c;
      c.devicePath = Root().Pci(2, 0).End();
      if (b.pci == 2) c.attributes |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
      if (b.pci == 3) {
        c.attributes |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
        c.attributesStatus = EFI_DEVICE_ERROR;
      }
      ASSERT_EQ(board.AddPci(std::move(c)).Install(), EFI_SUCCESS);
    }
    if (b.block != 0) {
      platform::dxe::BlockDeviceModel::Config c;
      c.devicePath = b.pci != 0 ? Root().Pci(2, 0).End() : SataDisk();
      c.removable = b.block != 1;
      c.blockIo = b.block != 3;
      c.blockIo2 = b.block == 3;
      ASSERT_EQ(board.AddBlock(std::move(c)).Install(), EFI_SUCCESS);
    }
    auto loadFile = [&](DevicePathBytes path) {
      platform::dxe::LoadFileModel::Config c;
      c.devicePath = std::move(path);
      c.file = image;
      ASSERT_EQ(board.AddLoadFile(std::move(c)).Install(), EFI_SUCCESS);
    };
    if (b.loadFile) loadFile(DevicePathBuilder().VenMedia(kFirmwareLoadFile).End());
    if (b.loadFileDeep) loadFile(Root().VenMedia(kFirmwareLoadFile).End());
    if (b.loadFileOtherVendor) loadFile(DevicePathBuilder().VenMedia(kSomeVendor).End());
    Load();
  }
};

TEST_P(OriginRules, FirmwareOrNot) {
  const Case &c = GetParam();
  Build(c.board);
  if (HasFatalFailure()) return;
  EXPECT_STREQ(SeenName(Classify(c.path)), SeenName(c.firmware ? Seen::Firmware : Seen::Deferred));
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string out;
  for (const char *q = info.param.name; *q != '\0'; ++q) out += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Rules, OriginRules, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace warden_dispatch
