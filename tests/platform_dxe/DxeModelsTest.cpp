// The DXE models on their own, called as a driver would call them: the
// volume header and block protocol, block devices, load files, PCI
// attributes, the policy's prefix rule and the status-code records.
#include <algorithm>
#include <cstring>

#include "platform/core/DevicePathBytes.h"
#include "support/CaseName.h"

#include "warden_dispatch/WardenFixture.h"
extern "C" {
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace warden_dispatch {
namespace {

using fwtest::PrintTo;

class DxeModels : public WardenTest {
 protected:
  template <typename T>
  T *On(EFI_HANDLE handle, const EFI_GUID &guid) {
    void *iface = nullptr;
    EXPECT_EQ(p.BootServices()->HandleProtocol(handle, &guid, &iface), EFI_SUCCESS);
    return static_cast<T *>(iface);
  }
};

TEST_F(DxeModels, VolumeHeaderAndBlockProtocol) {
  FirmwareVolumeModel &parent = InstalledVolume(TestGuid(1));
  FirmwareVolumeModel &v = Volume(TestGuid(2), {}, &parent, 0x3000);
  ASSERT_EQ(v.Install(), EFI_SUCCESS);
  auto *fvb = On<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL>(v.Handle(), gEfiFirmwareVolumeBlock2ProtocolGuid);
  auto *fv = On<EFI_FIRMWARE_VOLUME2_PROTOCOL>(v.Handle(), gEfiFirmwareVolume2ProtocolGuid);
  ASSERT_NE(fvb, nullptr);
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fvb->ParentHandle, parent.Handle());
  EXPECT_EQ(fv->ParentHandle, parent.Handle());
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(fvb->GetPhysicalAddress(fvb, &base), EFI_SUCCESS);
  EXPECT_EQ(base, v.Base());
  // The header is where the address says, readable through the physical map.
  const auto *h =
      static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(p.Phys().Window(base, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Signature, EFI_FVH_SIGNATURE);
  EXPECT_EQ(h->FvLength, 0x3000u);
  EXPECT_TRUE(h->FileSystemGuid == gEfiFirmwareFileSystem2Guid);
  EXPECT_EQ(h->BlockMap[0].NumBlocks, 3u);
  uint16_t sum = 0;
  const auto *words = reinterpret_cast<const uint8_t *>(h);
  for (size_t i = 0; i < h->HeaderLength; i += 2) sum = static_cast<uint16_t>(sum + (words[i] | (words[i + 1] << 8)));
  EXPECT_EQ(sum, 0u);
  EFI_GUID extName;
  std::memcpy(&extName, words + h->ExtHeaderOffset, sizeof extName);
  EXPECT_TRUE(extName == TestGuid(2));
  // Reads stop at the end of a block.
  uint8_t buf[0x20];
  UINTN n = sizeof buf;
  EXPECT_EQ(fvb->Read(fvb, 0, 0, &n, buf), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(buf, h, sizeof buf), 0);
  n = sizeof buf;
  EXPECT_EQ(fvb->Read(fvb, 0, 0x1000 - 8, &n, buf), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(n, 8u);
  n = 1;
  EXPECT_EQ(fvb->Read(fvb, 3, 0, &n, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fvb->Write(fvb, 0, 0, &n, buf), EFI_ACCESS_DENIED);
}

struct BlockCase {
  const char *name;
  UINT32 mediaId;
  EFI_LBA lba;
  UINTN size;
  bool buffer;
  EFI_STATUS expected;
};

TEST_F(DxeModels, BlockReadsFollowTheProtocolRules) {
  platform::dxe::BlockDeviceModel::Config c;
  c.devicePath = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End();
  c.blocks = 8;
  c.blockIo2 = true;
  platform::dxe::BlockDeviceModel &disk = board.AddBlock(std::move(c));
  disk.Disk()[512] = 0x5A;
  ASSERT_EQ(disk.Install(), EFI_SUCCESS);
  auto *io = On<EFI_BLOCK_IO_PROTOCOL>(disk.Handle(), gEfiBlockIoProtocolGuid);
  auto *io2 = On<EFI_BLOCK_IO2_PROTOCOL>(disk.Handle(), gEfiBlockIo2ProtocolGuid);
  ASSERT_NE(io, nullptr);
  ASSERT_NE(io2, nullptr);
  EXPECT_EQ(io->Media, io2->Media);
  EXPECT_EQ(io->Media->LastBlock, 7u);
  EXPECT_EQ(io->Media->RemovableMedia, FALSE);
  const BlockCase cases[] = {
      {"one block", 1, 1, 512, true, EFI_SUCCESS},
      {"last blocks", 1, 6, 1024, true, EFI_SUCCESS},
      {"past the end", 1, 7, 1024, true, EFI_INVALID_PARAMETER},
      {"not a whole block", 1, 0, 100, true, EFI_BAD_BUFFER_SIZE},
      {"other medium", 2, 0, 512, true, EFI_MEDIA_CHANGED},
      {"no buffer", 1, 0, 512, false, EFI_INVALID_PARAMETER},
      {"nothing to read", 1, 0, 0, false, EFI_SUCCESS},
  };
  std::vector<uint8_t> buf(1024);
  for (const BlockCase &b : cases) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(io->ReadBlocks(io, b.mediaId, b.lba, b.size, b.buffer ? buf.data() : nullptr), b.expected);
    EXPECT_EQ(io2->ReadBlocksEx(io2, b.mediaId, b.lba, nullptr, b.size, b.buffer ? buf.data() : nullptr), b.expected);
  }
  ASSERT_EQ(io->ReadBlocks(io, 1, 1, 512, buf.data()), EFI_SUCCESS);
  EXPECT_EQ(buf[0], 0x5A);
  // With a token the result comes through the token and its event.
  EFI_EVENT event = nullptr;
  ASSERT_EQ(p.BootServices()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  EFI_BLOCK_IO2_TOKEN token{event, EFI_NOT_READY};
  EXPECT_EQ(io2->ReadBlocksEx(io2, 1, 1, &token, 512, buf.data()), EFI_SUCCESS);
  EXPECT_EQ(token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(p.BootServices()->CheckEvent(event), EFI_SUCCESS);
}

TEST_F(DxeModels, LoadFileAsksForABufferFirst) {
  platform::dxe::LoadFileModel::Config c;
  c.devicePath = DevicePathBuilder().VenMedia(TestGuid(7)).End();
  c.file = {1, 2, 3, 4};
  platform::dxe::LoadFileModel &lf = board.AddLoadFile(std::move(c));
  ASSERT_EQ(lf.Install(), EFI_SUCCESS);
  auto *proto = On<EFI_LOAD_FILE_PROTOCOL>(lf.Handle(), gEfiLoadFileProtocolGuid);
  DevicePathBytes file = DevicePathBuilder().FvFile(TestGuid(8)).End();
  UINTN size = 0;
  EXPECT_EQ(proto->LoadFile(proto, test_support::AsPath(file), FALSE, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  uint8_t out[4] = {};
  EXPECT_EQ(proto->LoadFile(proto, test_support::AsPath(file), FALSE, &size, out), EFI_SUCCESS);
  EXPECT_EQ(out[3], 4);
}

TEST_F(DxeModels, PciAttributesAndTheirCalls) {
  platform::dxe::PciDeviceModel::Config c;
  c.devicePath = DevicePathBuilder().PciRoot(0).Pci(2, 0).End();
  c.attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  platform::dxe::PciDeviceModel &dev = board.AddPci(std::move(c));
  ASSERT_EQ(dev.Install(), EFI_SUCCESS);
  auto *pci = On<EFI_PCI_IO_PROTOCOL>(dev.Handle(), gEfiPciIoProtocolGuid);
  UINT64 attributes = 0;
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dev.Attributes(), EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM | EFI_PCI_IO_ATTRIBUTE_MEMORY);
  EXPECT_EQ(dev.AttributeCalls().size(), 3u);
}

TEST_F(DxeModels, PolicyDeniesByWholeNodePrefix) {
  auto &policy = board.Policy();
  policy.Deny(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End());
  struct Probe {
    DevicePathBytes path;
    bool denied;
  };
  const Probe probes[] = {
      {DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End(), true},
      {DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(1, 0).End(), true},
      {DevicePathBuilder().PciRoot(0).Pci(0x14, 1).End(), false},
      {DevicePathBuilder().PciRoot(0).End(), false},
      {DevicePathBuilder().PciRoot(1).Pci(0x14, 0).End(), false},
  };
  for (const Probe &pr : probes) EXPECT_EQ(policy.IsDenied(pr.path.data(), pr.path.size()), pr.denied);
}

// A path of exactly `bytes` bytes (End Entire included):
// PciRoot(0)/Pci(0x14,first) followed by vendor nodes of at most 64 KiB.
DevicePathBytes LongPath(size_t bytes, uint8_t first = 0) {
  DevicePathBuilder b;
  b.PciRoot(0).Pci(0x14, first);
  for (size_t left = bytes - 12 - 6 - 4; left > 0;) {
    size_t node = std::min<size_t>(left, 0xFFFF);
    if (left - node > 0 && left - node < 4) node -= 4;
    b.Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(node - 4, 0xA5));
    left -= node;
  }
  DevicePathBytes path = b.End();
  EXPECT_EQ(path.size(), bytes);
  return path;
}

struct PolicyCase {
  const char *name;
  DevicePathBytes path;
  UINT32 verdict;
};

class PolicyBounds : public DxeModels, public ::testing::WithParamInterface<PolicyCase> {};

// The protocol as Warden calls it, with a path that carries no size: a path
// the model cannot judge is refused, never allowed.
TEST_P(PolicyBounds, VerdictOfTheProtocol) {
  auto &policy = board.Policy();
  policy.Deny(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End());
  ASSERT_EQ(policy.Install(), EFI_SUCCESS);
  void *iface = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gDevicePathPolicyProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  auto *protocol = static_cast<DEVICE_PATH_POLICY_PROTOCOL *>(iface);
  UINT32 verdict = 0xEE;
  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(GetParam().path.data());
  EXPECT_EQ(protocol->CheckDevicePath(protocol, path, &verdict), EFI_SUCCESS);
  EXPECT_EQ(verdict, GetParam().verdict);
  ASSERT_EQ(policy.Calls().size(), 1u);
  EXPECT_EQ(policy.Calls()[0].denied, GetParam().verdict == DEVICE_PATH_POLICY_REFUSE);
  EXPECT_EQ(policy.Calls()[0].reason.empty(), GetParam().verdict == DEVICE_PATH_POLICY_ALLOW);
}

INSTANTIATE_TEST_SUITE_P(
    DxeModels, PolicyBounds,
    ::testing::Values(
        PolicyCase{"short_path_elsewhere", LongPath(64, 1), DEVICE_PATH_POLICY_ALLOW},
        PolicyCase{"path_of_160KiB_under_the_entry", LongPath(160 << 10), DEVICE_PATH_POLICY_REFUSE},
        PolicyCase{"path_of_160KiB_elsewhere", LongPath(160 << 10, 1), DEVICE_PATH_POLICY_ALLOW},
        PolicyCase{"path_as_long_as_the_bound", LongPath(platform::dp::kMaxPathBytes, 1), DEVICE_PATH_POLICY_ALLOW},
        PolicyCase{"path_past_the_bound_under_the_entry", LongPath(platform::dp::kMaxPathBytes + 1),
                   DEVICE_PATH_POLICY_REFUSE},
        PolicyCase{"path_past_the_bound_elsewhere", LongPath(platform::dp::kMaxPathBytes + 1, 1),
                   DEVICE_PATH_POLICY_REFUSE},
        PolicyCase{"node_shorter_than_its_header", DevicePathBuilder().PciRoot(0).Raw({0x01, 0x01, 0x02, 0x00}).End(),
                   DEVICE_PATH_POLICY_REFUSE},
        // A path cut short by writing End Entire over a node keeps that
        // node's length; it still ends there and is judged.
        PolicyCase{"cut_by_a_long_end_elsewhere",
                   DevicePathBuilder().PciRoot(0).Raw({0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0}).End(),
                   DEVICE_PATH_POLICY_ALLOW},
        PolicyCase{"cut_by_a_long_end_under_the_entry",
                   DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Raw({0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0}).End(),
                   DEVICE_PATH_POLICY_REFUSE}),
    fwtest::CaseName());

// Warden itself walks paths without a bound; what it asks the policy about a
// long path under a denied prefix is refused, end to end.
TEST_F(DxeModels, WardenRefusesALongConnectUnderADeniedPrefix) {
  board.Policy().Deny(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).End());
  Load();
  EXPECT_EQ(Connect(LongPath(160 << 10)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Connect(LongPath(platform::dp::kMaxPathBytes + 1, 1)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Connect(LongPath(160 << 10, 1)), EFI_SUCCESS);
}

// A deferred entry is copied whole, however long, so the list reads back
// the path Warden was asked about.
TEST_F(DxeModels, DeferredEntriesAreCopiedWhole) {
  Load();
  DevicePathBytes path = LongPath(160 << 10, 1);
  EXPECT_EQ(Request(path), EFI_ACCESS_DENIED);
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].pathFault.empty()) << list[0].pathFault;
  EXPECT_EQ(list[0].path, path);
}

TEST_F(DxeModels, StatusCodesAreRecordedWithTheirData) {
  ASSERT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
  void *iface = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  auto *sc = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL *>(iface);
  struct {
    EFI_STATUS_CODE_DATA header;
    uint8_t data[3];
  } extended{{sizeof(EFI_STATUS_CODE_DATA), 3, TestGuid(5)}, {7, 8, 9}};
  EFI_GUID caller = TestGuid(6);
  EXPECT_EQ(sc->ReportStatusCode(EFI_PROGRESS_CODE, 0x01020304, 5, &caller, &extended.header), EFI_SUCCESS);
  EXPECT_EQ(sc->ReportStatusCode(EFI_ERROR_CODE, 0x05060708, 0, nullptr, nullptr), EFI_SUCCESS);
  const auto &r = board.StatusCode().Reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].value, 0x01020304u);
  EXPECT_EQ(r[0].instance, 5u);
  EXPECT_TRUE(r[0].callerId == caller);
  ASSERT_EQ(r[0].data.size(), sizeof(EFI_STATUS_CODE_DATA) + 3);
  EXPECT_EQ(r[0].data.back(), 9);
  EXPECT_FALSE(r[1].hasCallerId);
  ASSERT_TRUE(p.Result().lastStatusCode.has_value());
  EXPECT_EQ(p.Result().lastStatusCode->second, 0x05060708u);
}

}  // namespace
}  // namespace warden_dispatch
