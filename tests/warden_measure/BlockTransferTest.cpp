// The model's two block devices (the in-memory one, through Block I/O and
// Block I/O 2, and the disk-image one the measurement service reads) judge
// a transfer's arguments alike: the same checks in the same order, with the
// Block I/O codes, and a refused transfer moves no byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/dxe/DeviceModels.h"
#include "platform/dxe/GptDisk.h"
#include "support/CaseName.h"
#include "support/DevicePathBuilder.h"
#include "support/TempDir.h"

namespace warden_measure {
namespace {

using fwtest::PrintTo;

using Bytes = std::vector<uint8_t>;

enum class Device { BlockIo, BlockIo2, GptDisk };

struct TransferCase {
  const char *name;
  bool write;
  UINT32 mediaId;  // the medium's is 1
  EFI_LBA lba;
  UINTN size;
  bool buffer;
  bool mediumPresent;
  EFI_STATUS writable;  // the in-memory device's answer
  EFI_STATUS readOnly;  // the disk image's answer (the same for reads)
};

constexpr uint32_t kBlock = 512;
constexpr uint64_t kBlocks = 8;

class BlockTransfer : public ::testing::TestWithParam<std::tuple<Device, TransferCase>> {
 protected:
  void SetUp() override {
    for (uint64_t lba = 0; lba < kBlocks; ++lba)
      std::memset(medium.data() + lba * kBlock, static_cast<int>(0xA0 + lba), kBlock);
    const auto path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();
    if (device() == Device::GptDisk) {
      imageFile = scratch.path + "/disk.img";
      std::ofstream(imageFile, std::ios::binary).write(reinterpret_cast<const char *>(medium.data()), medium.size());
      disk = std::make_unique<platform::dxe::GptDiskModel>(
          p, platform::dxe::GptDiskModel::Config{path, imageFile, kBlock, false});
      ASSERT_EQ(disk->Install(), EFI_SUCCESS) << disk->Error();
      handle = disk->Handle();
    } else {
      platform::dxe::BlockDeviceModel::Config c;
      c.devicePath = path;
      c.blocks = kBlocks;
      c.blockIo = device() == Device::BlockIo;
      c.blockIo2 = device() == Device::BlockIo2;
      block = std::make_unique<platform::dxe::BlockDeviceModel>(p, c);
      block->Disk() = medium;
      ASSERT_EQ(block->Install(), EFI_SUCCESS);
      handle = block->Handle();
    }
    const EFI_GUID &guid = device() == Device::BlockIo2 ? gEfiBlockIo2ProtocolGuid : gEfiBlockIoProtocolGuid;
    void *iface = nullptr;
    ASSERT_EQ(p.BootServices()->HandleProtocol(handle, const_cast<EFI_GUID *>(&guid), &iface), EFI_SUCCESS);
    if (device() == Device::BlockIo2)
      io2 = static_cast<EFI_BLOCK_IO2_PROTOCOL *>(iface);
    else
      io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(iface);
    ASSERT_EQ(Media()->LastBlock, kBlocks - 1);
    ASSERT_EQ(Media()->BlockSize, kBlock);
  }

  Device device() const { return std::get<0>(GetParam()); }
  EFI_BLOCK_IO_MEDIA *Media() const { return io2 != nullptr ? io2->Media : io->Media; }

  EFI_STATUS Transfer(const TransferCase &c, void *buffer) {
    if (io2 != nullptr)
      return c.write ? io2->WriteBlocksEx(io2, c.mediaId, c.lba, nullptr, c.size, buffer)
                     : io2->ReadBlocksEx(io2, c.mediaId, c.lba, nullptr, c.size, buffer);
    return c.write ? io->WriteBlocks(io, c.mediaId, c.lba, c.size, buffer)
                   : io->ReadBlocks(io, c.mediaId, c.lba, c.size, buffer);
  }

  // What the device holds now.
  Bytes Contents() const {
    if (block) return block->Disk();
    Bytes now(medium.size());
    std::ifstream(imageFile, std::ios::binary).read(reinterpret_cast<char *>(now.data()), now.size());
    return now;
  }
  unsigned Reads() const { return block ? block->Reads() : disk->Reads(); }

  platform::Platform p;
  fwtest::TempDir scratch{"block-transfer"};
  Bytes medium = Bytes(kBlock * kBlocks);
  std::string imageFile;
  std::unique_ptr<platform::dxe::BlockDeviceModel> block;
  std::unique_ptr<platform::dxe::GptDiskModel> disk;
  EFI_HANDLE handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL *io = nullptr;
  EFI_BLOCK_IO2_PROTOCOL *io2 = nullptr;
};

TEST_P(BlockTransfer, ChecksArgumentsInOneOrder) {
  const TransferCase &c = std::get<1>(GetParam());
  const EFI_STATUS expected = device() == Device::GptDisk ? c.readOnly : c.writable;
  if (!c.mediumPresent) Media()->MediaPresent = FALSE;
  Bytes buffer(2 * kBlock, 0xEE);
  if (c.write) std::memset(buffer.data(), 0x5C, buffer.size());
  const Bytes before = buffer;
  const unsigned readsBefore = Reads();

  EXPECT_EQ(Transfer(c, c.buffer ? buffer.data() : nullptr), expected);

  const bool moved = expected == EFI_SUCCESS && c.size != 0;
  Bytes after = medium;
  if (moved && c.write) std::memcpy(after.data() + c.lba * kBlock, buffer.data(), c.size);
  EXPECT_EQ(Contents(), after) << "the medium changed other than by the write";
  if (moved && !c.write) {
    EXPECT_EQ(std::memcmp(buffer.data(), medium.data() + c.lba * kBlock, c.size), 0)
        << "the blocks read are not the medium's";
    EXPECT_EQ(Reads(), readsBefore + 1);
  } else {
    EXPECT_EQ(buffer, before) << "a refused or empty transfer touched the buffer";
    EXPECT_EQ(Reads(), readsBefore);
  }
}

constexpr EFI_STATUS kOk = EFI_SUCCESS, kInvalid = EFI_INVALID_PARAMETER, kBadSize = EFI_BAD_BUFFER_SIZE,
                     kChanged = EFI_MEDIA_CHANGED, kNoMedia = EFI_NO_MEDIA, kProtected = EFI_WRITE_PROTECTED;

// name, write, media id, LBA, size, buffer, medium present, in-memory answer, disk-image answer
const TransferCase kCases[] = {
    {"ReadOneBlock", false, 1, 1, kBlock, true, true, kOk, kOk},
    {"ReadUpToTheLastBlock", false, 1, 6, 2 * kBlock, true, true, kOk, kOk},
    {"ReadPastTheLastBlock", false, 1, 7, 2 * kBlock, true, true, kInvalid, kInvalid},
    {"ReadLbaAfterTheMedium", false, 1, kBlocks, kBlock, true, true, kInvalid, kInvalid},
    {"ReadLbaThatWouldWrap", false, 1, ~0ull, kBlock, true, true, kInvalid, kInvalid},
    {"ReadPartOfABlock", false, 1, 0, 100, true, true, kBadSize, kBadSize},
    {"ReadOtherMedium", false, 2, 0, kBlock, true, true, kChanged, kChanged},
    {"ReadNoMedium", false, 1, 0, kBlock, true, false, kNoMedia, kNoMedia},
    {"ReadNoBuffer", false, 1, 0, kBlock, false, true, kInvalid, kInvalid},
    {"ReadNothing", false, 1, 0, 0, false, true, kOk, kOk},
    // Where two checks fail, the earlier one answers.
    {"ReadOtherMediumWithoutMedium", false, 2, 0, kBlock, true, false, kChanged, kChanged},
    {"ReadNoMediumNoBuffer", false, 1, 0, kBlock, false, false, kNoMedia, kNoMedia},
    {"ReadNothingWithoutMedium", false, 1, 0, 0, false, false, kNoMedia, kNoMedia},
    {"ReadNoBufferPartOfABlock", false, 1, 0, 100, false, true, kInvalid, kInvalid},
    {"ReadPartOfABlockPastTheEnd", false, 1, kBlocks + 1, 100, true, true, kBadSize, kBadSize},
    {"WriteOneBlock", true, 1, 2, kBlock, true, true, kOk, kProtected},
    {"WriteUpToTheLastBlock", true, 1, 6, 2 * kBlock, true, true, kOk, kProtected},
    {"WritePastTheLastBlock", true, 1, 7, 2 * kBlock, true, true, kInvalid, kProtected},
    {"WritePartOfABlock", true, 1, 0, 100, true, true, kBadSize, kProtected},
    {"WriteNoBuffer", true, 1, 0, kBlock, false, true, kInvalid, kProtected},
    {"WriteNothing", true, 1, 0, 0, false, true, kOk, kProtected},
    {"WriteOtherMedium", true, 2, 0, kBlock, true, true, kChanged, kChanged},
    {"WriteNoMedium", true, 1, 0, kBlock, true, false, kNoMedia, kNoMedia},
};

const char *DeviceName(Device d) {
  switch (d) {
    case Device::BlockIo: return "BlockIo";
    case Device::BlockIo2: return "BlockIo2";
    case Device::GptDisk: return "DiskImage";
  }
  return "?";
}
void PrintTo(Device d, std::ostream *os) { *os << DeviceName(d); }

INSTANTIATE_TEST_SUITE_P(Devices, BlockTransfer,
                         ::testing::Combine(::testing::Values(Device::BlockIo, Device::BlockIo2, Device::GptDisk),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                           return std::string(DeviceName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace warden_measure
