// Hostile ME volumes and files: each is refused before anything reaches the
// ME, and the ME's share still comes off PendingUnits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}
#include "flashwright_me/MeFixture.h"
#include "platform/updateimage/Layout.h"
#include "support/CaseName.h"

namespace metest {
namespace {

using fwtest::PrintTo;

namespace ui = platform::updateimage;
using fwtest::BuildFfsFile;
using fwtest::BuildVolume;
using fwtest::Section;
using Bytes = std::vector<uint8_t>;

Bytes MeImage() { return fwtest::BuildMeImage(fwtest::MeSpecAt(kNewer)); }

Bytes CompressionSection(uint32_t uncompressed, uint8_t type, const Bytes &data) {
  Bytes body(5 + data.size());
  std::memcpy(body.data(), &uncompressed, 4);
  body[4] = type;
  std::copy(data.begin(), data.end(), body.begin() + 5);
  return Section(EFI_SECTION_COMPRESSION, body);
}

struct MendCase {
  const char *name;
  std::function<Bytes()> area;  // what lies at the ME volume offset
};

class MeVolumeMendTest : public MeTest, public ::testing::WithParamInterface<MendCase> {};

TEST_P(MeVolumeMendTest, NothingReachesTheMe) {
  Outcome o = Run(fwtest::LargeImageWithMeArea(GetParam().area()));
  ASSERT_EQ(o.update, UPDATE_OK);
  EXPECT_FALSE(Sent(me_, "fwu start"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
  EXPECT_GT(o.blocksWritten, 0u);
}

const MendCase kMendCases[] = {
    {"NoVolumeSignature", [] { return Bytes(0x1000, 0xFF); }},
    {"ZeroBlockMap",
     [] {
       Bytes v = BuildVolume({fwtest::BuildMeFile(MeImage(), fwtest::MeFileForm::RawFile)});
       std::memset(v.data() + 56, 0, 8);
       return v;
     }},
    {"NoMeFile", [] { return BuildVolume({}); }},
    {"FileReachesPastItsVolume",
     [] {
       Bytes v = BuildVolume({fwtest::BuildMeFile(MeImage(), fwtest::MeFileForm::RawFile)}, 0x100000);
       // The file claims more bytes than the volume has left.
       v[72 + 20] = 0xF0, v[72 + 21] = 0xFF, v[72 + 22] = 0x7F;
       return v;
     }},
    {"VolumeLengthBeyondTheSignedArea",
     [] {
       Bytes v = BuildVolume({fwtest::BuildMeFile(MeImage(), fwtest::MeFileForm::RawFile)}, 0x100000);
       const uint64_t huge = 0xFFFFFFF0ull;
       std::memcpy(v.data() + 32, &huge, 8);
       // The file itself is found, but its size now runs past what is signed.
       const uint32_t size = 0xFFFF00;
       std::memcpy(v.data() + 72 + 20, &size, 3);
       return v;
     }},
    {"RawSectionFileShorterThanItsHeaders",
     [] {
       return BuildVolume({BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, Bytes{0x02, 0, 0})});
     }},
    {"CompressedLengthBelowItsHeader",
     [] {
       Bytes s = CompressionSection(0x100, EFI_STANDARD_COMPRESSION, {});
       s[0] = 6;  // section size 6: less than the 9-byte header
       return BuildVolume({BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, s)});
     }},
    {"CompressedStreamCorrupted",
     [] {
       Bytes inner = Section(EFI_SECTION_RAW, MeImage());
       Bytes packed(32, 0xA5);
       const uint32_t sizes[2] = {24, static_cast<uint32_t>(inner.size())};
       std::memcpy(packed.data(), sizes, 8);
       return BuildVolume(
           {BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM,
                         CompressionSection(static_cast<uint32_t>(inner.size()), EFI_STANDARD_COMPRESSION, packed))});
     }},
    {"UncompressedLengthZero",
     [] {
       return BuildVolume({BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM,
                                        CompressionSection(0, EFI_NOT_COMPRESSED, {}))});
     }},
    {"UnknownCompressionType",
     [] {
       return BuildVolume(
           {BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, CompressionSection(16, 7, Bytes(16, 0)))});
     }},
    {"GuidedSectionWithBadCrc",
     [] {
       Bytes file = fwtest::BuildMeFile(MeImage(), fwtest::MeFileForm::Guided);
       file[24 + 24] ^= 1;  // the CRC field
       return BuildVolume({file});
     }},
    {"InnerSectionLongerThanItsData",
     [] {
       Bytes inner = Section(EFI_SECTION_RAW, MeImage());
       inner[2] = 0x7F;  // claims more than the decompressed data holds
       return BuildVolume(
           {BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM,
                         CompressionSection(static_cast<uint32_t>(inner.size()), EFI_NOT_COMPRESSED, inner))});
     }},
    {"UnknownFirstSection",
     [] {
       return BuildVolume({BuildFfsFile(ui::kMeFullFileGuid, EFI_FV_FILETYPE_FREEFORM, Section(0x10, MeImage()))});
     }},
};

INSTANTIATE_TEST_SUITE_P(Hostile, MeVolumeMendTest, ::testing::ValuesIn(kMendCases), fwtest::CaseName());

TEST_F(MeTest, AFileInASecondVolumeIsFound) {
  // The area's own volume is not FFS2, so the scan steps through it 16 bytes
  // at a time; the first FFS2 volume holds another file and is skipped
  // whole, and the ME file is found in the volume after it.
  Bytes first = BuildVolume({BuildFfsFile({1, 2, 3, {4}}, EFI_FV_FILETYPE_RAW, Bytes(100, 0))}, 0x2000);
  Bytes second = BuildVolume({fwtest::BuildMeFile(MeImage(), fwtest::MeFileForm::RawFile)}, 0x100000);
  Bytes outer = BuildVolume({}, 0x200000);
  std::memcpy(outer.data() + 16, &gEfiFirmwareFileSystem3Guid, sizeof(EFI_GUID));
  std::memcpy(outer.data() + 0x1000, first.data(), first.size());
  std::memcpy(outer.data() + 0x3000, second.data(), second.size());
  Outcome o = Run(fwtest::LargeImageWithMeArea(outer));
  EXPECT_TRUE(Sent(me_, "fwu start"));
  EXPECT_EQ(o.pendingAfterUpdate, 0);
}

}  // namespace
}  // namespace metest
