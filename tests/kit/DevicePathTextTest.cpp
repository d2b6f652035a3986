// The kit's device-path-to-text: the buffer contract (size asked for,
// too small, untouched on refusal), malformed paths refused without reading
// past them, nodes too short or too long for their kind printed in the
// generic form, instances, and the pool wrapper over a platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KitPlatformFixture.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

using Bytes = std::vector<uint8_t>;

Bytes Node(uint8_t type, uint8_t subType, Bytes body) {
  const size_t length = body.size() + 4;
  body.insert(body.begin(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  return body;
}
Bytes Pci(uint8_t device, uint8_t function) { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device}); }
Bytes PciRoot() { return Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
Bytes EndInstance() { return {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0}; }
Bytes End() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The path copied to the end of a heap block, so that a read past MaxSize
// (or past the block) is caught by the sanitizers rather than passing.
class Guarded {
 public:
  explicit Guarded(const Bytes &bytes) : block_(new uint8_t[bytes.size()]), size_(bytes.size()) {
    std::memcpy(block_.get(), bytes.data(), bytes.size());
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(block_.get());
  }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t size_;
};

std::u16string Text(const Bytes &bytes, size_t bound, EFI_STATUS *status = nullptr) {
  Guarded path(bytes);
  UINTN size = 0;
  EFI_STATUS first = DevicePathToTextBuffer(path.Path(), bound, nullptr, &size);
  if (status != nullptr) *status = first;
  if (first != EFI_BUFFER_TOO_SMALL) return u"<refused>";
  std::u16string text(size / sizeof(CHAR16), u'#');
  EFI_STATUS second = DevicePathToTextBuffer(path.Path(), bound, text.data(), &size);
  if (second != EFI_SUCCESS) return u"<second call failed>";
  EXPECT_EQ(size, text.size() * sizeof(CHAR16));
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return text;
}

struct TextCase {
  std::string name;
  Bytes bytes;
  size_t bound;                        // 0 = no bound
  std::optional<std::u16string> text;  // nullopt: refused as malformed
};

class KitDevicePathText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KitDevicePathText, WritesTheTextOrRefuses) {
  const TextCase &c = GetParam();
  EFI_STATUS status;
  const std::u16string text = Text(c.bytes, c.bound == 0 ? c.bytes.size() : c.bound, &status);
  if (!c.text) {
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    return;
  }
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(text, *c.text);
}

const std::vector<TextCase> kCases = {
    {"empty_path", End(), 0, u""},
    {"two_nodes", Cat({PciRoot(), Pci(0x1F, 2), End()}), 0, u"PciRoot(0x0)/Pci(0x1F,0x2)"},
    {"instances", Cat({PciRoot(), Pci(1, 0), EndInstance(), PciRoot(), Pci(2, 0), End()}), 0,
     u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)"},
    {"unknown_node", Cat({Node(0x03, 0x99, {0xAB, 0x01}), End()}), 0, u"Path(3,153,AB01)"},
    {"unknown_node_without_body", Cat({Node(0x42, 0x07, {}), End()}), 0, u"Path(66,7)"},
    // Known kinds whose body is shorter or longer than their layout.
    {"pci_short", Cat({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x02}), End()}), 0, u"Path(1,1,02)"},
    {"pci_no_body", Cat({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}), End()}), 0, u"Path(1,1)"},
    {"acpi_short", Cat({Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A}), End()}), 0, u"Path(2,1,D041030A)"},
    {"hd_short", Cat({Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(37, 0)), End()}), 0,
     u"Path(4,1," + std::u16string(74, u'0') + u")"},
    {"vendor_short_of_a_guid", Cat({Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Bytes(15, 0x11)), End()}), 0,
     u"Path(1,4,111111111111111111111111111111)"},
    {"mac_short", Cat({Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes(32, 0)), End()}), 0,
     u"Path(3,11," + std::u16string(64, u'0') + u")"},
    {"file_without_nul", Cat({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'a', 0, 'b', 0}), End()}), 0,
     u"Path(4,4,61006200)"},
    {"file_odd_size", Cat({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'a', 0, 0}), End()}), 0, u"Path(4,4,610000)"},
    {"file_unpaired_surrogate", Cat({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {0x00, 0xD8, 'a', 0, 0, 0}), End()}), 0,
     u"Path(4,4,00D861000000)"},
    {"file_surrogate_pair",
     Cat({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'\\', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}), End()}), 0,
     u"\\\U0001F600"},
    {"acpi_ex_string_without_nul",
     Cat({Node(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b'}),
          End()}),
     0, u"Path(2,2,D041030A000000000000000000610062)"},
    {"bbs_without_nul", Cat({Node(BBS_DEVICE_PATH, 0x01, {2, 0, 0, 0, 'd'}), End()}), 0, u"Path(5,1,0200000064)"},
    {"end_instance_with_body", Cat({PciRoot(), Node(END_DEVICE_PATH_TYPE, 1, {0}), PciRoot(), End()}), 0,
     u"PciRoot(0x0)/Path(127,1,00)/PciRoot(0x0)"},
    // Malformed paths: refused, whatever came before the bad node.
    {"node_shorter_than_header", Cat({PciRoot(), Bytes{0x01, 0x01, 0x03, 0x00}, End()}), 0, std::nullopt},
    {"node_length_zero", Cat({PciRoot(), Bytes{0x01, 0x01, 0x00, 0x00}, End()}), 0, std::nullopt},
    {"node_past_the_bound", Cat({Pci(1, 0), Bytes{0x01, 0x01, 0x40, 0x00}, End()}), 0, std::nullopt},
    {"no_end_node", Cat({PciRoot(), Pci(1, 0)}), 0, std::nullopt},
    {"end_entire_of_another_length", Cat({PciRoot(), Bytes{END_DEVICE_PATH_TYPE, 0xFF, 5, 0, 0}}), 0, std::nullopt},
    {"bound_inside_a_node", Cat({PciRoot(), Pci(1, 0), End()}), 14, std::nullopt},
    {"bound_inside_the_header", Cat({PciRoot(), End()}), 2, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Paths, KitDevicePathText, ::testing::ValuesIn(kCases), fwtest::CaseName());

TEST(KitDevicePathTextBuffer, ReportsTheSizeAndWritesOnlyWhenItFits) {
  Guarded path(Cat({PciRoot(), Pci(0x1F, 2), End()}));
  const std::u16string expected = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  const UINTN needed = (expected.size() + 1) * sizeof(CHAR16);
  std::vector<CHAR16> buffer(64, u'#');
  UINTN size = needed - sizeof(CHAR16);  // one character short
  EXPECT_EQ(DevicePathToTextBuffer(path.Path(), path.Size(), buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer[0], u'#') << "a buffer too small is not written";
  size = needed;
  ASSERT_EQ(DevicePathToTextBuffer(path.Path(), path.Size(), buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data()), expected);
  EXPECT_EQ(buffer[expected.size() + 1], u'#') << "nothing written past the text";
}

TEST(KitDevicePathTextBuffer, LeavesTheBufferAloneForAMalformedPath) {
  Guarded path(Cat({PciRoot(), Bytes{0x01, 0x01, 0x02, 0x00}, End()}));
  std::vector<CHAR16> buffer(64, u'#');
  UINTN size = buffer.size() * sizeof(CHAR16);
  EXPECT_EQ(DevicePathToTextBuffer(path.Path(), path.Size(), buffer.data(), &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, buffer.size() * sizeof(CHAR16));
  EXPECT_EQ(buffer[0], u'#');
}

TEST(KitDevicePathTextBuffer, RefusesMissingArguments) {
  UINTN size = 0;
  EXPECT_EQ(DevicePathToTextBuffer(nullptr, 0, nullptr, &size), EFI_INVALID_PARAMETER);
  Guarded path(End());
  EXPECT_EQ(DevicePathToTextBuffer(path.Path(), path.Size(), nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(KitDevicePathTextBuffer, AnUnboundedWalkStopsAtEndEntire) {
  // MaxSize 0: the walk is bounded by End Entire alone; the guarded block
  // ends there, so any read beyond it would be caught.
  Guarded path(Cat({PciRoot(), End()}));
  UINTN size = 0;
  ASSERT_EQ(DevicePathToTextBuffer(path.Path(), 0, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"PciRoot(0x0)"));
}

TEST(KitDevicePathTextBuffer, NodeBodiesAreReadOnlyWithinTheirLength) {
  // A known kind cut short at the very end of the block: the writer must
  // decide from the length, not read the fields it expected.
  for (uint8_t subType :
       {uint8_t{HW_PCI_DP}, uint8_t{HW_MEMMAP_DP}, uint8_t{HW_VENDOR_DP}, uint8_t{HW_CONTROLLER_DP}, uint8_t{0x06}}) {
    Bytes bytes = Cat({Node(HARDWARE_DEVICE_PATH, subType, {0x01}), End()});
    EXPECT_EQ(Text(bytes, bytes.size()), u"Path(1," + std::u16string(1, u'0' + subType) + u",01)");
  }
  for (uint8_t subType : {uint8_t{MSG_ATAPI_DP}, uint8_t{MSG_SCSI_DP}, uint8_t{MSG_USB_DP}, uint8_t{MSG_IPv4_DP},
                          uint8_t{MSG_IPv6_DP}, uint8_t{MSG_SATA_DP}, uint8_t{MSG_NVME_NAMESPACE_DP}}) {
    Bytes bytes = Cat({Node(MESSAGING_DEVICE_PATH, subType, {0x01}), End()});
    EXPECT_EQ(Text(bytes, bytes.size()).substr(0, 7), u"Path(3,") << int(subType);
  }
  for (uint8_t subType = 1; subType <= 8; ++subType) {
    Bytes bytes = Cat({Node(MEDIA_DEVICE_PATH, subType, {0x01}), End()});
    EXPECT_EQ(Text(bytes, bytes.size()), u"Path(4," + std::u16string(1, u'0' + subType) + u",01)");
  }
}

class KitConvertDevicePathToText : public KitOverPlatform {};

TEST_F(KitConvertDevicePathToText, ReturnsAPoolCopyOfTheText) {
  Guarded path(Cat({PciRoot(), Pci(0x1F, 2), End()}));
  const size_t liveBefore = p.Memory().Live().size();
  CHAR16 *text = ConvertDevicePathToText(path.Path(), path.Size());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"PciRoot(0x0)/Pci(0x1F,0x2)");
  FreePool(text);
  EXPECT_EQ(p.Memory().Live().size(), liveBefore);
}

TEST_F(KitConvertDevicePathToText, GivesNullForMalformedPathsAndFailedAllocations) {
  const size_t liveBefore = p.Memory().Live().size();
  Guarded broken(Cat({PciRoot(), Bytes{0x01, 0x01, 0x02, 0x00}, End()}));
  EXPECT_EQ(ConvertDevicePathToText(broken.Path(), broken.Size()), nullptr);
  EXPECT_EQ(ConvertDevicePathToText(nullptr, 0), nullptr);
  Guarded path(Cat({PciRoot(), End()}));
  p.Memory().FailAllocationNumber(p.Memory().Requests() + 1);
  EXPECT_EQ(ConvertDevicePathToText(path.Path(), path.Size()), nullptr);
  EXPECT_EQ(p.Memory().InjectedFailures(), 1u);
  EXPECT_EQ(p.Memory().Live().size(), liveBefore);
}

}  // namespace
