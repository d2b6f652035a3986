// The model's PE32+ loader: relocation to fresh bases, zero fill, section
// protections, and refusals with a reason for malformed or importing files,
// small built ones and patched copies of the real driver images.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "EfiFixture.h"
#include "platform/core/PeLoader.h"
#include "support/ByteAccess.h"
#include "support/CaseName.h"

namespace efitest {
namespace {

using fwtest::PrintTo;

using fwtest::GetLe;
using fwtest::PutLe;
using platform::PeImage;
using platform::PeLoadOptions;
using test_support::PeImageBuilder;

// Feeds PE files to PeImage::Load as bytes and checks either the mapped image or the text of the
// refusal. RelocatedImage is the well-formed file: the relocation tests load it as it is, and
// Patched overwrites single header fields in it, while Built starts from a smaller one. The real
// driver images go through the same loader with patches placed by RelocFileOffset. Fixed addresses
// in the tests rest on the builder's layout: .text at 0x1000, .data at 0x2000 and .reloc at
// 0x4000.
constexpr uint32_t kSlotOffset = 0x20;  // an absolute pointer in .data

// .text returning 0, .data holding a pointer to its own tail (relocated) and
// a virtual size past its raw bytes.
std::vector<uint8_t> RelocatedImage() {
  PeImageBuilder b;
  b.AddSection({".text", PeImageBuilder::kCode, {0x31, 0xC0, 0xC3}});
  std::vector<uint8_t> data(0x40, 0x5A);
  const uint32_t dataRva = b.NextRva();
  PutLe(data, kSlotOffset, PeImageBuilder::kLinkedBase + dataRva + 0x1800, 8);
  b.AddSection({".data", PeImageBuilder::kData, data, 0x2000});
  b.AddRelocation({dataRva + kSlotOffset});
  return b.Build();
}

// Permissions of the mapping that holds address, as /proc/self/maps shows them.
std::string MappedPermissions(uintptr_t address) {
  // Opened anew on each call, so it shows the mappings as they are now.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t low = 0, high = 0;
    char dash = 0;
    std::string perms;
    std::istringstream in(line);
    in >> std::hex >> low >> dash >> high >> perms;
    // The upper bound is exclusive. The fourth letter, private or shared, is dropped.
    if (address >= low && address < high) return perms.substr(0, 3);
  }
  return "unmapped";
}

struct BaseCase {
  std::string name;
  // 0 leaves the choice of address to the loader.
  uint64_t base;
};

class RelocationTest : public ::testing::TestWithParam<BaseCase> {};

TEST_P(RelocationTest, ImageRunsRelocatedAtAFreshBase) {
  std::string error;
  auto image = PeImage::Load(RelocatedImage(), PeLoadOptions{GetParam().base}, error);
  ASSERT_NE(image, nullptr) << error;
  if (GetParam().base != 0) {
    EXPECT_EQ(image->Base(), GetParam().base);
  }
  EXPECT_NE(image->Base(), PeImageBuilder::kLinkedBase);
  EXPECT_EQ(image->Size(), 0x5000u);
  EXPECT_EQ(image->RelocationsApplied(), 1u);
  const uintptr_t data = image->Base() + 0x2000;
  uint64_t slot = 0;
  std::memcpy(&slot, reinterpret_cast<const void *>(data + kSlotOffset), 8);
  EXPECT_EQ(slot, data + 0x1800);
  // Raw bytes copied, the rest of the virtual size zero.
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(data), 0x5A);
  const auto *tail = reinterpret_cast<const uint8_t *>(data + 0x40);
  EXPECT_TRUE(std::all_of(tail, tail + 0x2000 - 0x40, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(MappedPermissions(image->Base()), "r--");
  EXPECT_EQ(MappedPermissions(image->Base() + 0x1000), "r-x");
  EXPECT_EQ(MappedPermissions(data), "rw-");
  EXPECT_EQ(MappedPermissions(image->Base() + 0x3000), "rw-");  // zero-filled tail of .data
  EXPECT_EQ(MappedPermissions(image->Base() + 0x4000), "r--");  // .reloc
  EXPECT_TRUE(image->InCode(image->Base() + 0x1002));
  EXPECT_FALSE(image->InCode(data));
  EXPECT_EQ(image->Entry()(nullptr, nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bases, RelocationTest,
                         ::testing::Values(BaseCase{"ChosenBySystem", 0}, BaseCase{"Below4GiB", 0x30000000},
                                           BaseCase{"High", 0x5E0000000000ull}),
                         fwtest::CaseName());

TEST(PeLoaderTest, EveryLoadIsAFreshMapping) {
  std::string error;
  auto first = PeImage::Load(RelocatedImage(), {}, error);
  auto second = PeImage::Load(RelocatedImage(), {}, error);
  ASSERT_TRUE(first && second) << error;
  // Both images are still loaded here, so their bases must differ. The write to the first one's
  // .data then shows whether they share pages.
  EXPECT_NE(first->Base(), second->Base());
  *reinterpret_cast<uint8_t *>(first->Base() + 0x2000) = 1;
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(second->Base() + 0x2000), 0x5A);
}

TEST(PeLoaderTest, TheLinkedBaseIsRefused) {
  std::string error;
  EXPECT_EQ(PeImage::Load(RelocatedImage(), PeLoadOptions{PeImageBuilder::kLinkedBase}, error), nullptr);
  EXPECT_NE(error.find("linked base"), std::string::npos) << error;
}

struct RefusalCase {
  std::string name;
  // A function, so the file is built when the test runs and not while the cases are registered.
  std::function<std::vector<uint8_t>()> make;
  // Part of the expected error text. It makes sure the file is refused for its own defect and not
  // for another one.
  std::string reason;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(PeImage::Load(GetParam().make(), {}, error), nullptr);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Takes an offset in the file, not an address in the loaded image, and leaves the file's length
// unchanged.
std::vector<uint8_t> Patched(size_t offset, uint64_t value, int bytes) {
  std::vector<uint8_t> file = RelocatedImage();
  PutLe(file, offset, value, bytes);
  return file;
}

std::vector<uint8_t> Built(const std::function<void(PeImageBuilder &)> &change) {
  PeImageBuilder b;
  b.AddSection({".text", PeImageBuilder::kCode, {0xC3}});
  change(b);
  return b.Build();
}

// The file offset of the base relocation table, from the headers.
size_t RelocFileOffset(const std::vector<uint8_t> &file) {
  const size_t opt = GetLe(file, 0x3C, 4) + 24;
  // In PE32+ the data directories start at 112, 8 bytes each; index 5 is the base relocation
  // table.
  const uint32_t relocRva = static_cast<uint32_t>(GetLe(file, opt + 112 + 5 * 8, 4));
  // The section table follows the optional header, whose size is stored in the file header.
  const size_t table = opt + GetLe(file, GetLe(file, 0x3C, 4) + 4 + 16, 2);
  for (size_t i = 0; i < GetLe(file, GetLe(file, 0x3C, 4) + 6, 2); ++i) {
    const size_t at = table + i * 40;
    const uint32_t rva = static_cast<uint32_t>(GetLe(file, at + 12, 4));
    // Turns the address into a file offset through the section that holds it: address 0x4000 in a
    // section at 0x4000 with raw data at 0x800 gives 0x800.
    if (relocRva >= rva && relocRva < rva + GetLe(file, at + 16, 4)) return GetLe(file, at + 20, 4) + relocRva - rva;
  }
  // No section holds the table. Offset 0 is the file's own header, so it cannot be mistaken for a
  // result.
  return 0;
}

// Offsets of fields in a built file: of section i's header, of the optional header.
size_t SectionField(int i, size_t field) { return PeImageBuilder().SectionTableOffset() + i * 40 + field; }
size_t OptionalField(size_t field) { return PeImageBuilder().OptionalOffset() + field; }

INSTANTIATE_TEST_SUITE_P(
    Malformed, RefusalTest,
    ::testing::Values(
        RefusalCase{"Truncated",
                    [] {
                      auto f = RelocatedImage();
                      f.resize(0x50);
                      return f;
                    },
                    "no PE signature"},
        RefusalCase{"NotX64", [] { return Built([](PeImageBuilder &b) { b.Machine(0x14C); }); }, "is not x64"},
        RefusalCase{"WindowsSubsystem", [] { return Built([](PeImageBuilder &b) { b.Subsystem(2); }); }, "not a UEFI"},
        RefusalCase{"Pe32Magic", [] { return Patched(OptionalField(0), 0x10B, 2); }, "is not PE32+"},
        RefusalCase{"RawDataOutsideTheFile", [] { return Patched(SectionField(1, 20), 0x100000, 4); },
                    "raw data lies outside the file"},
        RefusalCase{"SectionPastImageSize", [] { return Patched(SectionField(1, 8), 0x10000, 4); },
                    "does not fit the image size"},
        RefusalCase{"OverlappingSections", [] { return Patched(SectionField(1, 12), 0x1000, 4); }, "overlaps"},
        RefusalCase{"WritableCode", [] { return Patched(SectionField(0, 36), 0xE0000020, 4); },
                    "both writable and executable"},
        RefusalCase{"EntryInData", [] { return Patched(OptionalField(16), 0x2000, 4); }, "not in a code section"},
        RefusalCase{"RelocationsStripped", [] { return Patched(PeImageBuilder().PeOffset() + 4 + 18, 0x23, 2); },
                    "relocations are stripped"},
        RefusalCase{"Imports", [] { return Built([](PeImageBuilder &b) { b.Imports(true); }); },
                    "imports from other modules"},
        RefusalCase{"HighLowRelocation",
                    [] {
                      PeImageBuilder b;
                      b.AddSection({".text", PeImageBuilder::kCode, {0xC3}});
                      b.AddSection({".data", PeImageBuilder::kData, std::vector<uint8_t>(16)});
                      b.AddRelocation({0x2000, 3});
                      return b.Build();
                    },
                    "relocation type 3 at 0x2000"},
        RefusalCase{"RelocationOutsideTheImage",
                    [] {
                      PeImageBuilder b;
                      b.AddSection({".text", PeImageBuilder::kCode, {0xC3}});
                      b.AddRelocation({0x3FFC});
                      return b.Build();
                    },
                    "points outside the image"},
        RefusalCase{"RelocationBlockSize", [] { return Patched(RelocFileOffset(RelocatedImage()) + 4, 7, 4); },
                    "bad size"}),
    fwtest::CaseName());

// The real images, patched: a broken relocation table or an import is
// refused; the unpatched file loads.
std::vector<uint8_t> ReadFile(const std::string &path) {
  // A file that cannot be opened gives an empty vector, which the size check in PatchedCopy
  // catches.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RealCase {
  std::string name;
  std::function<void(std::vector<uint8_t> &)> patch;
  std::string reason;  // "" : loads
};

class RealImageTest : public ::testing::TestWithParam<std::tuple<std::string, RealCase>> {};

TEST_P(RealImageTest, PatchedCopy) {
  // Only the .efi directory is checked, not FW_RUN_EFI_IMAGES, since these images are mapped but
  // their code is not run.
  if (std::string(FW_EFI_DIR).empty()) GTEST_SKIP() << "no .efi build configured";
  const auto &[driver, c] = GetParam();
  std::vector<uint8_t> file = ReadFile(EfiPath(driver));
  ASSERT_GT(file.size(), 0x400u);
  // The patches write relative to this offset, so a 0 would make them overwrite the start of the
  // file.
  ASSERT_NE(RelocFileOffset(file), 0u);
  c.patch(file);
  std::string error;
  auto image = PeImage::Load(file, {}, error);
  if (c.reason.empty()) {
    ASSERT_NE(image, nullptr) << error;
    EXPECT_GT(image->RelocationsApplied(), 0u);
  } else {
    EXPECT_EQ(image, nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, RealImageTest,
    ::testing::Combine(
        ::testing::Values("Flashwright", "Warden"), ::testing::Values(RealCase{"Unpatched",
                                                                               [](std::vector<uint8_t> &) {}, ""},
                                                                      RealCase{"HighLowEntry",
                                                                               [](std::vector<uint8_t> &f) {
                                                                                 const size_t entry =
                                                                                     RelocFileOffset(f) + 8;
                                                                                 PutLe(f, entry,
                                                                                       (GetLe(f, entry, 2) & 0x0FFF) |
                                                                                           0x3000,
                                                                                       2);
                                                                               },
                                                                               "relocation type 3"},
                                                                      RealCase{"BlockSizeZero",
                                                                               [](std::vector<uint8_t> &f) {
                                                                                 PutLe(f, RelocFileOffset(f) + 4, 0, 4);
                                                                               },
                                                                               "bad size"},
                                                                      RealCase{"ImportDirectory",
                                                                               [](std::vector<uint8_t> &f) {
                                                                                 const size_t opt =
                                                                                     GetLe(f, 0x3C, 4) + 24;
                                                                                 PutLe(f, opt + 112 + 8, 0x1000, 4);
                                                                                 PutLe(f, opt + 112 + 12, 20, 4);
                                                                               },
                                                                               "imports"})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, RealCase>> &info) {
      return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace efitest
