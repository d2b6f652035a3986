// The device-path text parser of the scenario files and the kit's formatter
// the model prints with: text forms against paths built node by node, the
// round trip text -> bytes -> kit text over every node form, refusals with
// their reasons, and a comparison with libefivar's formatter where it is
// installed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/scenario/DevicePathParser.h"
#include "support/CaseName.h"
#include "support/DevicePathBuilder.h"

namespace warden_dispatch {
namespace {

using fwtest::PrintTo;

using platform::dxe::DevicePathBytes;
using platform::dxe::FormatDevicePath;
using platform::dxe::ParseDevicePathText;
using test_support::DevicePathBuilder;

const EFI_GUID kDisk = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
const EFI_GUID kVol = {0x7CB8BDC9, 0xF8EB, 0x4F34, {0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1}};
const EFI_GUID kFile = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
const EFI_GUID kVendor = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
const uint8_t kRemote[4] = {192, 168, 1, 10};

struct TextCase {
  const char *text;
  DevicePathBytes expected;
  const char *canonical;  // what the formatter prints ("" when the text is canonical)
};

std::vector<TextCase> TextCases() {
  return {
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800,0x100000)/"
       "\\EFI\\BOOT\\BOOTX64.EFI",
       DevicePathBuilder()
           .PciRoot(0)
           .Pci(0x1F, 2)
           .Sata(0, 0xFFFF, 0)
           .HardDriveGpt(1, 0x800, 0x100000, kDisk)
           .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
           .End(),
       ""},
      {"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
       DevicePathBuilder().Fv(kVol).FvFile(kFile).End(), ""},
      {"MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)", DevicePathBuilder().MemoryMapped(0xB, 0xFF000000, 0xFFFFFFFF).End(),
       ""},
      {"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)", DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).End(), ""},
      {"PciRoot(0x0)/Pci(0x1C,0x0)/MAC(001122334455,0x1)/IPv4(192.168.1.10,TCP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
       DevicePathBuilder()
           .PciRoot(0)
           .Pci(0x1C, 0)
           .Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1)
           .Ipv4(kRemote, 6, false)
           .End(),
       ""},
      {"VenHw(5023B95C-DB26-429B-A648-BD47664C8012,0102)", DevicePathBuilder().VenHw(kVendor, {1, 2}).End(), ""},
      {"VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
       DevicePathBuilder().VenMedia(kVendor).FvFile(kFile).End(), ""},
      {"PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)", DevicePathBuilder().PciRoot(0).Pci(2, 0).Offset(0, 0xFFFF).End(),
       ""},
      // Other spellings of the same paths.
      {"PciRoot(0)/Pci(31,2)/Sata(0,65535,0)", DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End(),
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"},
      {"pciroot(0x0)/pci(0x1f,0x2)", DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End(), "PciRoot(0x0)/Pci(0x1F,0x2)"},
      {"File(\\a.efi)", DevicePathBuilder().File(u"\\a.efi").End(), "\\a.efi"},
      {"Acpi(PNP0A03,0x0)", DevicePathBuilder().PciRoot(0).End(), "PciRoot(0x0)"},
      {"IPv4(192.168.1.10)", DevicePathBuilder().Ipv4(kRemote, 0, false).End(),
       "IPv4(192.168.1.10,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"Path(1,1,0200)", DevicePathBuilder().Pci(0, 2).End(), "Pci(0x0,0x2)"},
      {"HardwarePath(9,0102)", DevicePathBuilder().Node(1, 9, {1, 2}).End(), "Path(1,9,0102)"},
      {" PciRoot(0x0) ", DevicePathBuilder().PciRoot(0).End(), "PciRoot(0x0)"},
      {"\\EFI\\caf\xC3\xA9.efi", DevicePathBuilder().File(u"\\EFI\\caf\u00E9.efi").End(), ""},
  };
}

TEST(DevicePathText, ParsesToTheNodesAndFormatsBack) {
  for (const TextCase &c : TextCases()) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDevicePathText(c.text);
    ASSERT_TRUE(parsed.Ok()) << parsed.error;
    EXPECT_EQ(parsed.bytes, c.expected);
    std::string canonical = *c.canonical != '\0' ? c.canonical : c.text;
    EXPECT_EQ(FormatDevicePath(parsed.bytes), canonical);
    // The printed form reads back to the same bytes.
    EXPECT_EQ(ParseDevicePathText(FormatDevicePath(parsed.bytes)).bytes, c.expected);
  }
}

// Every form the kit prints, in its canonical spelling: the parser's bytes,
// printed by the kit, give the same text, and that text the same bytes.
struct RoundTripCase {
  std::string name;
  std::string text;
};

class DevicePathRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DevicePathRoundTrip, TextToBytesToKitText) {
  const RoundTripCase &c = GetParam();
  auto parsed = ParseDevicePathText(c.text);
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  const std::string printed = FormatDevicePath(parsed.bytes);
  EXPECT_EQ(printed, c.text);
  EXPECT_EQ(ParseDevicePathText(printed).bytes, parsed.bytes);
}

#define GUID_A "5023B95C-DB26-429B-A648-BD47664C8012"
#define GUID_B "462CAA21-7614-4503-836E-8AB6F4662331"

const RoundTripCase kRoundTrips[] = {
    {"pci_root_pci", "PciRoot(0x0)/Pci(0x1F,0x2)"},
    {"pcie_root", "PcieRoot(0x1)/Pci(0x0,0x0)"},
    {"pccard", "PcCard(0x3)"},
    {"memory_mapped", "MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)"},
    {"ven_hw", "VenHw(" GUID_A ",0102)"},
    {"ven_hw_without_data", "VenHw(" GUID_A ")"},
    {"ctrl", "Ctrl(0x3)"},
    {"bmc", "BMC(0x1,0xCA2)"},
    {"acpi_eisa", "Acpi(PNP0501,0x0)"},
    {"acpi_hex", "Acpi(0x80000001,0x2)"},
    {"acpi_ex", "AcpiEx(PNP0A03,PNP0A08,0x1,HID1,CID1,UID1)"},
    {"acpi_ex_without_strings", "AcpiEx(PNP0A03,0x0,0x0,,,)"},
    {"acpi_exp", "AcpiExp(PNP0A03,PNP0A08,UID7)"},
    {"acpi_adr", "AcpiAdr(0x80010100,0x1)"},
    {"ata", "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0)"},
    {"scsi", "PciRoot(0x0)/Scsi(0x1,0x2)"},
    {"usb", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"},
    {"ven_msg", "VenMsg(" GUID_A ",AA)"},
    {"mac", "MAC(001122334455,0x1)"},
    {"mac_full_field", "MAC(00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF,0x6)"},
    {"ipv4_static", "IPv4(192.168.1.10:80,TCP,Static,192.168.1.2:1024,192.168.1.1,255.255.255.0)"},
    {"ipv4_dhcp", "IPv4(10.0.0.1,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
    {"ipv6", "MAC(001122334455,0x1)/IPv6(2001:db8::1,TCP,StatelessAutoConfigure,fe80::1,fe80::1:0:0:ffff,0x40)"},
    {"ipv6_unset", "IPv6(::,0x0,Static,::,::,0x0)"},
    {"ipv6_full", "IPv6(1:2:3:4:5:6:7:8,UDP,StatefulAutoConfigure,1::8,1:0:3::6:0:8,0x80)"},
    {"sata", "Sata(0x0,0xFFFF,0x0)"},
    {"nvme", "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,01-02-03-04-05-06-07-08)"},
    {"uri", "Uri(http://192.168.1.1/boot/x64.efi)"},
    {"uri_empty", "Uri()"},
    {"hd_gpt", "HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800,0x100000)"},
    {"hd_mbr", "HD(2,MBR,0x12345678,0x800,0x1000)"},
    {"cdrom", "CDROM(0x1,0x10,0x20)"},
    {"ven_media", "VenMedia(" GUID_A ")"},
    {"file_bare", "HD(1,MBR,0x1,0x1,0x2)/\\EFI\\BOOT\\BOOTX64.EFI"},
    {"file_form", "File(a.efi)"},
    {"file_bare_unicode", "\\EFI\\caf\xC3\xA9\xF0\x9F\x98\x80.efi"},
    {"media", "Media(" GUID_A ")"},
    {"piwg_fv_file", "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(" GUID_B ")"},
    {"fv_file_in_memory", "MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)/FvFile(" GUID_B ")"},
    {"offset", "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)"},
    {"bbs", "BBS(HD,disk one,0x0)"},
    {"bbs_numeric_type", "BBS(0x80,,0x1)"},
    {"generic_unknown", "Path(3,153,AB01)"},
    {"generic_without_data", "Path(66,7)"},
};

INSTANTIATE_TEST_SUITE_P(EveryForm, DevicePathRoundTrip, ::testing::ValuesIn(kRoundTrips), fwtest::CaseName());

struct BadCase {
  const char *text;
  const char *reason;  // a part of the refusal
};

TEST(DevicePathText, RefusesMalformedTextWithAReason) {
  const BadCase cases[] = {
      {"", "empty device path"},
      {"Pci(0x1F)", "Pci takes 2 arguments, got 1"},
      {"Pci(0x1F,0x2,0x3)", "Pci takes 2 arguments, got 3"},
      {"Foo(1)", "unknown node 'Foo'"},
      {"PciRoot(0x0)/", "path ends with '/'"},
      {"PciRoot(0x0)//Pci(0x1,0x0)", "empty node"},
      {"Pci(0x100,0x0)", "does not fit in 8 bits"},
      {"Pci(0x1G,0x0)", "is not a number"},
      {"Pci(,0x0)", "is empty"},
      {"HD(1,GPT,not-a-guid,0x800,0x100)", "is not a GUID"},
      {"HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800)", "start and size together"},
      {"Pci(0x1,0x2", "unbalanced '('"},
      {"Pci(0x1,0x2))", "unbalanced ')'"},
      {"PciRoot(0x0),PciRoot(0x1)", "single-instance"},
      {"EFI\\BOOT", "is not a node"},
      {"MAC(0011223)", "even number of hex digits"},
      {"IPv4(300.1.1.1)", "is not an IPv4 address"},
      {"MemoryMapped(0xB,0x2000,0x1000)", "ends below its start"},
      {"Path(127,255)", "end node"},
      {"\\bad\xFF.efi", "not valid UTF-8"},
      {"Pci(0x1,0x2)junk", "is not a node"},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDevicePathText(c.text);
    EXPECT_FALSE(parsed.Ok());
    EXPECT_TRUE(parsed.bytes.empty());
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
  }
}

TEST(DevicePathText, NamesTheNodeAtFault) {
  auto parsed = ParseDevicePathText("PciRoot(0x0)/Pci(0x1F)/Sata(0x0,0x0,0x0)");
  EXPECT_NE(parsed.error.find("node 2 'Pci(0x1F)'"), std::string::npos) << parsed.error;
}

TEST(DevicePathText, FormatsMalformedBinaryPathsWithoutReadingPastThem) {
  DevicePathBytes shortNode = DevicePathBuilder().PciRoot(0).Raw({0x01, 0x01, 0x02, 0x00}).End();
  EXPECT_EQ(FormatDevicePath(shortNode), "PciRoot(0x0)/<malformed>");
  DevicePathBytes pastEnd = DevicePathBuilder().Pci(1, 0).Raw({0x01, 0x01, 0x40, 0x00}).Bytes();
  EXPECT_EQ(FormatDevicePath(pastEnd), "Pci(0x1,0x0)/<malformed>");
  DevicePathBytes unterminated = DevicePathBuilder().Pci(1, 0).Bytes();
  EXPECT_EQ(FormatDevicePath(unterminated), "Pci(0x1,0x0)/<malformed>");
  EXPECT_EQ(FormatDevicePath(DevicePathBuilder().End()), "<end>");
  EXPECT_EQ(platform::dxe::DevicePathSize(shortNode.data(), shortNode.size()), 0u);
}

TEST(DevicePathText, NodesOfAnotherLayoutUseTheGenericForm) {
  // A PCI node one byte too long, and a file node without its NUL.
  DevicePathBytes oddPci = DevicePathBuilder().Node(1, 1, {2, 0, 7}).End();
  EXPECT_EQ(FormatDevicePath(oddPci), "Path(1,1,020007)");
  DevicePathBytes noNul = DevicePathBuilder().Node(4, 4, {'a', 0}).End();
  EXPECT_EQ(FormatDevicePath(noNul), "Path(4,4,6100)");
  EXPECT_EQ(ParseDevicePathText(FormatDevicePath(oddPci)).bytes, oddPci);
}

TEST(DevicePathText, FormattedTextReadsBackToTheSameBytes) {
  std::vector<uint8_t> longMac(6, 0x11);
  longMac.resize(32, 0);
  longMac[20] = 0x7;  // beyond the six bytes of an Ethernet address
  std::vector<uint8_t> mbr = {1, 0, 0, 0};
  for (int i = 0; i < 16; ++i) mbr.push_back(0);                                  // start, size
  for (int i = 0; i < 16; ++i) mbr.push_back(i == 0 ? 0x78 : i == 9 ? 0xEE : 0);  // stray signature byte
  mbr.push_back(1);
  mbr.push_back(1);
  std::vector<uint8_t> offset(20, 0);
  offset[0] = 1;  // reserved field set
  std::vector<uint8_t> ipv6WithPort(56, 0);
  ipv6WithPort[34] = 80;  // the text form has no ports
  std::vector<uint8_t> acpiExComma = {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 'a', ',', 'b', 0, 0, 0};
  const std::vector<DevicePathBytes> paths = {
      DevicePathBuilder().Mac(longMac, 1).End(),
      DevicePathBuilder().File(u"\\a ").End(),
      DevicePathBuilder().File(u"a(b").End(),
      DevicePathBuilder().File(u"\\x/y").End(),
      DevicePathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, {'a', '(', 'b'}).End(),
      DevicePathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, mbr).End(),
      DevicePathBuilder().Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, offset).End(),
      DevicePathBuilder().MemoryMapped(0xB, 0x2000, 0x1000).End(),
      DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0}).End(),
      DevicePathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, ipv6WithPort).End(),
      DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, acpiExComma).End(),
      DevicePathBuilder().Node(BBS_DEVICE_PATH, 1, {2, 0, 0, 0, ' ', 'd', 0}).End(),
      DevicePathBuilder().Node(BBS_DEVICE_PATH, 1, {2, 0, 0, 0, 'd', 0, 'e', 0}).End(),
  };
  for (const DevicePathBytes &path : paths) {
    std::string text = FormatDevicePath(path);
    SCOPED_TRACE(text);
    auto back = ParseDevicePathText(text);
    ASSERT_TRUE(back.Ok()) << back.error;
    EXPECT_EQ(back.bytes, path);
  }
}

// libefivar's own formatter, where the library is installed.
using EfidpFormat = long (*)(char *buf, size_t size, const void *dp, long limit);

TEST(DevicePathText, AgreesWithLibefivar) {
  void *lib = dlopen("libefivar.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) GTEST_SKIP() << "libefivar is not installed (Debian package libefivar1 or efivar)";
  auto format = reinterpret_cast<EfidpFormat>(dlsym(lib, "efidp_format_device_path"));
  ASSERT_NE(format, nullptr);
  const char *paths[] = {
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800,0x100000)/"
      "\\EFI\\BOOT\\BOOTX64.EFI",
      "MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(2,MBR,0x12345678,0x800,0x1000)/\\a.efi",
      "PciRoot(0x1)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(001122334455,0x1)",
      "VenHw(5023B95C-DB26-429B-A648-BD47664C8012,0102)/Ctrl(0x3)",
      "VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)",
      "PciRoot(0x0)/Scsi(0x1,0x2)/CDROM(0x1,0x10,0x20)",
      "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,01-02-03-04-05-06-07-08)",
      "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x2)",
      "AcpiAdr(0x80010100,0x1)",
      "BBS(HD,disk one,0x0)",
  };
  for (const char *text : paths) {
    SCOPED_TRACE(text);
    auto ours = ParseDevicePathText(text);
    ASSERT_TRUE(ours.Ok()) << ours.error;
    char theirs[1024] = {};
    long n = format(theirs, sizeof theirs, ours.bytes.data(), static_cast<long>(ours.bytes.size()));
    ASSERT_GT(n, 0);
    std::string theirText = theirs;
    // efivar names the PIWG volume node FvVol; the UEFI text form is Fv.
    for (size_t at; (at = theirText.find("FvVol(")) != std::string::npos;) theirText.replace(at, 6, "Fv(");
    // Their text, read by our parser, is the same binary path.
    auto back = ParseDevicePathText(theirText);
    ASSERT_TRUE(back.Ok()) << theirText << ": " << back.error;
    EXPECT_EQ(back.bytes, ours.bytes) << theirText;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace warden_dispatch
