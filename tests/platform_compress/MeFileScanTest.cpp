// The ME file search of the ME area, by the firmware's rules: volumes found
// by their FFS2 file system in 16-byte steps over the first volume's length,
// files on 8-byte boundaries, the search of a volume ending at erased space
// or at a file that runs past it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/updateimage/MeImageRead.h"
#include "platform/updateimage/MeVolume.h"
#include "support/CaseName.h"

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace {

using fwtest::PrintTo;

namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kOtherFile = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr uint64_t kFirstFile = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);

Bytes MeFile() { return ui::BuildMeFile(Bytes(40, 0xA5), ui::MeFileForm::RawFile); }
Bytes Other(size_t body) { return ui::BuildFfsFile(kOtherFile, EFI_FV_FILETYPE_RAW, Bytes(body, 0x3C)); }

// An area of 64 KiB that starts with a volume of another file system (not
// searched, but its length bounds the scan) and holds vol at offset.
Bytes InForeignVolume(const Bytes &vol, size_t offset) {
  Bytes area = ui::BuildVolume({}, 0x10000);
  std::memcpy(area.data() + 16, &gEfiFirmwareFileSystem3Guid, sizeof(EFI_GUID));
  std::memcpy(area.data() + offset, vol.data(), vol.size());
  return area;
}

struct ScanCase {
  const char *name;
  std::function<Bytes()> area;
  std::optional<uint64_t> found;
};

class MeFileScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(MeFileScanTest, FindsTheFileWhereTheFirmwareWould) {
  const Bytes area = GetParam().area();
  EXPECT_EQ(ui::FindMeFile(area, ui::kMeFullFileGuid), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, MeFileScanTest,
    ::testing::Values(
        ScanCase{"FirstFile", [] { return ui::BuildVolume({MeFile()}, 0x1000); }, kFirstFile},
        // 24 + 25 bytes, so the next file starts 7 bytes later, on the 8-byte boundary.
        ScanCase{"AfterAFileOfOddSize",
                 [] {
                   return ui::BuildVolume({Other(25), MeFile()}, 0x1000);
                 },
                 kFirstFile + 56},
        ScanCase{"NoSuchFile", [] { return ui::BuildVolume({Other(8)}, 0x1000); }, std::nullopt},
        ScanCase{"EmptyVolume", [] { return ui::BuildVolume({}, 0x1000); }, std::nullopt},
        ScanCase{"AfterErasedSpace",
                 [] {
                   Bytes area = ui::BuildVolume({Other(8)}, 0x1000);
                   const Bytes me = MeFile();
                   std::memcpy(area.data() + 0x200, me.data(), me.size());
                   return area;
                 },
                 std::nullopt},
        ScanCase{"AfterAFileThatOverrunsTheVolume",
                 [] {
                   Bytes area = ui::BuildVolume({Other(8), MeFile()}, 0x1000);
                   // A size of 0x0FF0 from 0x40 runs past 0x1000.
                   const uint8_t size[3] = {0xF0, 0x0F, 0x00};
                   std::memcpy(area.data() + kFirstFile + offsetof(EFI_FFS_FILE_HEADER, Size), size, sizeof size);
                   return area;
                 },
                 std::nullopt},
        ScanCase{"InAVolumeFurtherOn", [] { return InForeignVolume(ui::BuildVolume({MeFile()}, 0x1000), 0x2000); },
                 0x2000 + kFirstFile},
        ScanCase{"InAVolumeOnA16ByteStep", [] { return InForeignVolume(ui::BuildVolume({MeFile()}, 0x1000), 0x2010); },
                 0x2010 + kFirstFile},
        ScanCase{"NotInAVolumeOffTheSteps", [] { return InForeignVolume(ui::BuildVolume({MeFile()}, 0x1000), 0x2008); },
                 std::nullopt},
        ScanCase{"BeyondTheFirstVolumesLength",
                 [] {
                   Bytes area = InForeignVolume(ui::BuildVolume({MeFile()}, 0x1000), 0x2000);
                   const uint64_t length = 0x2000;
                   std::memcpy(area.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &length, sizeof length);
                   return area;
                 },
                 std::nullopt},
        ScanCase{"ShorterThanAVolumeHeader", [] { return Bytes(sizeof(EFI_FIRMWARE_VOLUME_HEADER) - 1, 0); },
                 std::nullopt}),
    fwtest::CaseName());

}  // namespace
