// The driver's volume scan and file search (FindMeFile) and its payload step
// (ExtractFilePayload), run directly: which file of an area is the ME file,
// and what a file's sections give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}
#include "flashwright/me/MeVolume.h"
#include "kit/Entry.h"
#include "platform/board/Crc32SectionExtraction.h"
#include "platform/board/DecompressProtocol.h"
#include "platform/core/Crc32.h"
#include "platform/core/Platform.h"
#include "platform/updateimage/Layout.h"
#include "support/CaseName.h"
#include "support/MeImageBuilder.h"

namespace metest {
namespace {

namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;
using fwtest::BuildFfsFile;
using fwtest::BuildVolume;

constexpr EFI_GUID kOtherFile = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr uint32_t kVolumeHeader = 72;  // the builder's volumes: header and one block-map entry with its end

Bytes MeImageAt(fwtest::MeVersion version) { return fwtest::BuildMeImage(fwtest::MeSpecAt(version)); }
Bytes MeFile(fwtest::MeVersion version = {16, 1, 30, 2000}) {
  return fwtest::BuildMeFile(MeImageAt(version), fwtest::MeFileForm::RawFile);
}
// A file of another name whose whole size (header included) is size bytes.
Bytes OtherFile(uint32_t size) { return BuildFfsFile(kOtherFile, EFI_FV_FILETYPE_RAW, Bytes(size - 24, 0x5A)); }

// An area laid at the ME volume offset: a volume the scan steps through (its
// file system is not FFS2) of length bytes, with the given pieces laid in
// it; its FvLength says scanned bytes (all of them when 0).
struct Piece {
  uint32_t at;
  Bytes bytes;
};
Bytes Area(uint32_t length, const std::vector<Piece> &pieces, uint64_t scanned = 0) {
  Bytes area = BuildVolume({}, length);
  std::memcpy(area.data() + 16, &gEfiFirmwareFileSystem3Guid, sizeof(EFI_GUID));
  if (scanned != 0) std::memcpy(area.data() + 32, &scanned, sizeof scanned);
  for (const Piece &p : pieces) {
    if (p.at + p.bytes.size() > area.size()) throw std::length_error("a piece past the area");
    std::memcpy(area.data() + p.at, p.bytes.data(), p.bytes.size());
  }
  return area;
}

struct ScanCase {
  const char *name;
  std::function<Bytes()> area;
  int64_t found;  // offset in the area of the ME file found, -1 for none
};

class FindMeFileTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FindMeFileTest, FindsTheFileWhereTheScanLeadsIt) {
  const Bytes area = GetParam().area();
  const auto *volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(area.data());
  const EFI_FFS_FILE_HEADER *file = FindMeFile(volume, static_cast<UINT32>(area.size()), &ui::kMeFullFileGuid);
  if (GetParam().found < 0) {
    EXPECT_EQ(file, nullptr);
    return;
  }
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(file) - area.data(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindMeFileTest,
    ::testing::Values(ScanCase{"AreaIsTheVolume", [] { return BuildVolume({MeFile()}, 0x10000); }, kVolumeHeader},
                      ScanCase{"VolumeOnA16ByteStep",
                               [] {
                                 return Area(0x40000, {{0x1010, BuildVolume({MeFile()}, 0x10000)}});
                               },
                               0x1010 + kVolumeHeader},
                      ScanCase{"VolumeOffThe16ByteSteps",
                               [] {
                                 return Area(0x40000, {{0x1008, BuildVolume({MeFile()}, 0x10000)}});
                               },
                               -1},
                      ScanCase{"NextFileOnTheNextMultipleOf8",
                               // The first file ends at 72 + 124 = 196; the next begins at 200, not 196 or 208.
                               [] {
                                 return Area(0x40000, {{0x1000, BuildVolume({OtherFile(124), MeFile()}, 0x10000)}});
                               },
                               0x1000 + 200},
                      ScanCase{"SecondVolumeAfterTheFirst",
                               [] {
                                 return Area(0x40000, {{0x1000, BuildVolume({OtherFile(100)}, 0x2000)},
                                                       {0x3000, BuildVolume({MeFile()}, 0x10000)}});
                               },
                               0x3000 + kVolumeHeader},
                      ScanCase{"FirstVolumeFirst",
                               [] {
                                 return Area(0x40000, {{0x1000, BuildVolume({OtherFile(100), MeFile()}, 0x2000)},
                                                       {0x3000, BuildVolume({MeFile()}, 0x10000)}});
                               },
                               0x1000 + 176},
                      ScanCase{"SearchedVolumeIsSkippedWhole",
                               [] {
                                 // A volume laid inside the erased space of the first one is
                                 // never looked at: the scan goes on after the first volume.
                                 return Area(0x40000, {{0x1000, BuildVolume({OtherFile(100)}, 0x4000)},
                                                       {0x2000, BuildVolume({MeFile({1, 1, 1, 1})}, 0x2000)},
                                                       {0x5000, BuildVolume({MeFile()}, 0x10000)}});
                               },
                               0x5000 + kVolumeHeader},
                      ScanCase{"ScanEndsAtTheAreaVolumesLength",
                               [] {
                                 return Area(0x40000, {{0x3000, BuildVolume({MeFile()}, 0x10000)}}, 0x3000);
                               },
                               -1}),
    fwtest::CaseName());

// ---- ExtractFilePayload ----

// Kit routines bound to one platform with the decompressor and the CRC32
// section extraction installed, as the board installs them.
class MePayloadTest : public ::testing::Test {
 protected:
  MePayloadTest() {
    KitBindSystemTable(nullptr, platform_.SystemTable());
    decompress_.Install(platform_);
    crc32_.Install(platform_);
  }
  ~MePayloadTest() override { KitBindSystemTable(nullptr, nullptr); }

  platform::Platform platform_;
  platform::board::DecompressProtocol decompress_;
  platform::board::Crc32SectionExtraction crc32_;
};

const Bytes kMeImage = MeImageAt({16, 1, 30, 2000});

// The ME file's one section rewritten with the extended size (0xFFFFFF in
// Size, the size in the 4 bytes after), which moves what follows the common
// header 4 bytes on. A GUID-defined section's DataOffset moves with it and
// its CRC covers the same data.
Bytes Extended(Bytes file) {
  constexpr size_t kSection = sizeof(EFI_FFS_FILE_HEADER);
  const uint8_t type = file[kSection + 3];
  Bytes section(file.begin() + kSection, file.end());
  const uint32_t size = static_cast<uint32_t>(section.size()) + 4;
  Bytes out = {0xFF, 0xFF, 0xFF, type, 0, 0, 0, 0};
  std::memcpy(out.data() + 4, &size, 4);
  out.insert(out.end(), section.begin() + 4, section.end());
  if (type == EFI_SECTION_GUID_DEFINED) {
    uint16_t dataOffset;
    std::memcpy(&dataOffset, out.data() + 8 + sizeof(EFI_GUID), 2);
    dataOffset += 4;
    std::memcpy(out.data() + 8 + sizeof(EFI_GUID), &dataOffset, 2);
  }
  return BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, out);
}

// The compressed file with its section's UncompressedLength moved by delta.
Bytes CompressedDeclaring(int32_t delta) {
  Bytes file = fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::Compressed);
  constexpr size_t kUncompressedLength = sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_COMMON_SECTION_HEADER);
  uint32_t length;
  std::memcpy(&length, file.data() + kUncompressedLength, 4);
  length += delta;
  std::memcpy(file.data() + kUncompressedLength, &length, 4);
  return file;
}

struct PayloadCase {
  const char *name;
  std::function<Bytes()> file;
  EFI_STATUS status;
};

class MePayloadCaseTest : public MePayloadTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(MePayloadCaseTest, GivesTheMeImageOrItsStatus) {
  const Bytes file = GetParam().file();
  VOID *payload = nullptr;
  UINTN size = 0;
  const auto *header = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(file.data());
  EXPECT_EQ(ExtractFilePayload(header, static_cast<UINT32>(file.size()), &payload, &size), GetParam().status);
  if (GetParam().status == EFI_SUCCESS) {
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(payload), static_cast<uint8_t *>(payload) + size), kMeImage);
    platform_.BootServices()->FreePool(payload);
  } else {
    EXPECT_EQ(payload, nullptr);
  }
  EXPECT_EQ(platform_.Memory().LeakReport(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MePayloadCaseTest,
    ::testing::Values(
        PayloadCase{"RawFile", [] { return fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::RawFile); }, EFI_SUCCESS},
        PayloadCase{"RawSection", [] { return fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::RawSection); },
                    EFI_SUCCESS},
        PayloadCase{"Compressed", [] { return fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::Compressed); },
                    EFI_SUCCESS},
        PayloadCase{"Guided", [] { return fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::Guided); }, EFI_SUCCESS},
        PayloadCase{"CompressedWithExtendedSize",
                    [] { return Extended(fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::Compressed)); },
                    EFI_SUCCESS},
        PayloadCase{"GuidedWithExtendedSize",
                    [] { return Extended(fwtest::BuildMeFile(kMeImage, fwtest::MeFileForm::Guided)); }, EFI_SUCCESS},
        PayloadCase{"DeclaresOneByteLess", [] { return CompressedDeclaring(-1); }, EFI_BAD_BUFFER_SIZE},
        PayloadCase{"DeclaresOneByteMore", [] { return CompressedDeclaring(1); }, EFI_BAD_BUFFER_SIZE}),
    fwtest::CaseName());

}  // namespace
}  // namespace metest
