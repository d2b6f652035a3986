// The kit's PE/COFF image-information routine over small files: what it
// fills for PE32, PE32+ and TE images, and each refusal, with the file read
// only through the test's callback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kit/PeCoff.h"
#include "support/CaseName.h"
#include "support/PeImageBuilder.h"

namespace {

using fwtest::PrintTo;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(&b.at(at), &v, 2); }
void Put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b.at(at), &v, 4); }
uint16_t Get16(const Bytes &b, size_t at) {
  uint16_t v;
  std::memcpy(&v, &b.at(at), 2);
  return v;
}
uint32_t Get32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b.at(at), 4);
  return v;
}

// Where the fields of a builder-made PE file lie.
struct PeLayout {
  explicit PeLayout(const Bytes &f)
      : pe(Get32(f, 60)),
        optional(pe + 24),
        pe32(Get16(f, optional) == 0x10B),
        directories(optional + (pe32 ? 96 : 112)),
        sections(optional + Get16(f, pe + 20)) {}
  size_t pe, optional;
  bool pe32;
  size_t directories, sections;
  size_t Machine() const { return pe + 4; }
  size_t NumberOfSections() const { return pe + 6; }
  size_t SizeOfOptionalHeader() const { return pe + 20; }
  size_t SizeOfHeaders() const { return optional + 60; }
  size_t RvaCount() const { return directories - 4; }
  size_t Certificates() const { return directories + 8 * 4; }
  size_t RawPointer(size_t section) const { return sections + 40 * section + 20; }
  size_t RawSize(size_t section) const { return sections + 40 * section + 16; }
};

// The file is read through this callback only; it refuses what the file
// does not hold.
struct FileReader {
  const Bytes *file;
  static EFI_STATUS EFIAPI Read(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer) {
    auto *self = static_cast<FileReader *>(Handle);
    // Checking the offset first keeps the subtraction from going below zero, and subtracting
    // avoids the wrap that Offset + *Size could produce for huge values.
    if (Offset > self->file->size() || *Size > self->file->size() - Offset) {
      *Size = 0;
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Buffer, self->file->data() + Offset, *Size);
    return EFI_SUCCESS;
  }
};

// The reader is static so that context.Handle stays valid after the return, and each call points
// it at the new file. The context is cleared first, so a value from an earlier call cannot satisfy
// a check, and callers may pass it uninitialised.
EFI_STATUS Info(const Bytes &file, PE_COFF_LOADER_IMAGE_CONTEXT &context) {
  static FileReader reader;
  reader = FileReader{&file};
  context = {};
  context.Handle = &reader;
  context.ImageRead = &FileReader::Read;
  return PeCoffLoaderGetImageInfo(&context);
}

// The last section's data must end exactly at the end of the file, because one refusal case
// enlarges it by a single byte and expects a load error.
Bytes Plain(bool pe32 = false) {
  return test_support::PeImageBuilder().Pe32(pe32).AddSection(0x400, 0x11).AddSection(0x200, 0x22).Build();
}

// The 40 payload bytes and the 8-byte certificate header make the 48 bytes that the tests expect,
// already a multiple of 8.
Bytes Signed(bool pe32 = false) {
  return test_support::PeImageBuilder()
      .Pe32(pe32)
      .AddSection(0x200, 0x11)
      .CertificateTable(test_support::WinCertificate(Bytes(40, 0x30)))
      .Build();
}

// A TE image: the 40-byte TE header where the stripped PE headers were, one
// section header, the section's data at its PE file offset less the bytes
// stripped.
constexpr uint16_t kStripped = 0x100;
constexpr uint64_t kTeBase = 0x200000;
// The default file is 424 bytes: 40 of TE header, 40 of section header, 216 of filler and 128 of
// section data.
Bytes Te(uint16_t machine = 0x8664) {
  Bytes f(40 + 40, 0);
  Put16(f, 0, 0x5A56);
  Put16(f, 2, machine);
  f[4] = 1;   // sections
  f[5] = 10;  // EFI application
  Put16(f, 6, kStripped);
  Put32(f, 8, 0x1000);
  // The image base is an 8-byte field at offset 16 of the TE header.
  std::memcpy(&f[16], &kTeBase, 8);
  std::memcpy(&f[40], ".text\0\0\0", 8);
  Put32(f, 40 + 8, 0x80);     // VirtualSize
  Put32(f, 40 + 12, 0x1000);  // VirtualAddress
  Put32(f, 40 + 16, 0x80);    // SizeOfRawData
  // This is the offset in the original PE file. Stripping 0x100 bytes and adding the 40-byte TE
  // header moves the data back by 216, from 512 to 296.
  const uint32_t pointer = 0x200;
  Put32(f, 40 + 20, pointer);
  // The file ends exactly with the section data, at 296 + 128 = 424, so a raw size of 0x81 is
  // already one byte too long.
  f.resize(pointer - (kStripped - 40) + 0x80, 0xC3);
  return f;
}

TEST(PeCoffImageInfo, FillsWhatAPe32PlusImageDeclares) {
  const Bytes file = Signed();
  const PeLayout at(file);
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  EXPECT_EQ(c.Magic, 0x20B);
  EXPECT_FALSE(c.IsTeImage);
  EXPECT_EQ(c.Machine, 0x8664);
  EXPECT_EQ(c.ImageAddress, 0x140000000ull);
  EXPECT_EQ(c.ImageType, 11);
  // Expected offsets are read from the file itself, so they follow the builder's layout instead of
  // repeating it as constants.
  EXPECT_EQ(c.PeCoffHeaderOffset, at.pe);
  EXPECT_EQ(c.SizeOfHeaders, 0x400u);
  EXPECT_EQ(c.SectionAlignment, 0x1000u);
  EXPECT_EQ(c.AddressOfEntryPoint, 0x1000u);
  EXPECT_EQ(c.NumberOfSections, 1);
  EXPECT_EQ(c.SectionHeaderOffset, at.sections);
  // That is two alignment units of 0x1000, one for the headers and one for the 0x200-byte section.
  EXPECT_EQ(c.ImageSize, 0x2000u);
  EXPECT_EQ(c.CertificateOffset, Get32(file, at.Certificates()));
  EXPECT_EQ(c.CertificateSize, 48u);
  // The table is the last thing in the file, which is why the refusal case that adds one byte to
  // its size runs past the end.
  EXPECT_EQ(c.CertificateOffset + c.CertificateSize, file.size());
  EXPECT_EQ(c.ImageError, EFI_SUCCESS);
}

TEST(PeCoffImageInfo, FillsWhatAPe32ImageDeclares) {
  // PE32 has its directories 16 bytes earlier than PE32+, so the right certificate size here shows
  // that the routine chose its offsets by the magic.
  const Bytes file = Signed(/*pe32=*/true);
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  EXPECT_EQ(c.Magic, 0x10B);
  EXPECT_EQ(c.ImageAddress, 0x10000000ull);
  EXPECT_EQ(c.ImageType, 11);
  EXPECT_EQ(c.SectionHeaderOffset, PeLayout(file).sections);
  EXPECT_EQ(c.CertificateSize, 48u);
}

TEST(PeCoffImageInfo, AnImageWithoutACertificateTableReportsNone) {
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(Plain(), c), EFI_SUCCESS);
  EXPECT_EQ(c.CertificateOffset, 0u);
  EXPECT_EQ(c.CertificateSize, 0u);
  EXPECT_EQ(c.NumberOfSections, 2);
}

TEST(PeCoffImageInfo, FewerDirectoriesThanTheSecurityEntryMeanNoCertificates) {
  // Four directories are entries 0 to 3, so entry 4 does not exist and its place must not be read
  // as a certificate table.
  const Bytes file = test_support::PeImageBuilder().RvaCount(4).AddSection(0x200).Build();
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  EXPECT_EQ(c.CertificateSize, 0u);
}

TEST(PeCoffImageInfo, AnImageWithoutADosHeaderIsReadFromOffsetZero) {
  const Bytes pe = Plain();
  // Everything before the PE signature is cut away, so the header moves to offset 0 and the
  // section table moves down by the same amount.
  const size_t cut = PeLayout(pe).pe;
  Bytes file(pe.begin() + static_cast<long>(cut), pe.end());
  // Sections keep their file offsets: pad the end so the last one still fits.
  file.resize(pe.size(), 0);
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  EXPECT_EQ(c.PeCoffHeaderOffset, 0u);
  EXPECT_EQ(c.SectionHeaderOffset, PeLayout(pe).sections - cut);
}

TEST(PeCoffImageInfo, FillsWhatATeImageDeclares) {
  const Bytes file = Te();
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  EXPECT_TRUE(c.IsTeImage);
  // A TE header has no optional header and therefore no magic to report.
  EXPECT_EQ(c.Magic, 0);
  EXPECT_EQ(c.Machine, 0x8664);
  EXPECT_EQ(c.ImageType, 10);
  EXPECT_EQ(c.TeStrippedSize, kStripped);
  // Linked where the stripped headers would have put it.
  EXPECT_EQ(c.ImageAddress, kTeBase + kStripped - 40);
  EXPECT_EQ(c.SectionHeaderOffset, 40u);
  // The headers are the 40-byte TE header and one 40-byte section header.
  EXPECT_EQ(c.SizeOfHeaders, 80u);
  // The size is the end of the last section, 0x1000 + 0x80, and is not rounded up to a page.
  EXPECT_EQ(c.ImageSize, 0x1080u);
  EXPECT_EQ(c.CertificateSize, 0u);
}

TEST(PeCoffImageInfo, WithoutAContextOrACallbackNothingIsRead) {
  EXPECT_EQ(PeCoffLoaderGetImageInfo(nullptr), EFI_INVALID_PARAMETER);
  // The cleared context has a null ImageRead, so this reaches the callback check and not the null
  // context check.
  PE_COFF_LOADER_IMAGE_CONTEXT c = {};
  EXPECT_EQ(PeCoffLoaderGetImageInfo(&c), EFI_INVALID_PARAMETER);
}

TEST(PeCoffImageInfo, EachCallReadsTheFileAfresh) {
  // The routine must not keep a pointer to the data: the file the callback
  // serves is changed between two calls and the result follows it.
  Bytes file = Plain();
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  ASSERT_EQ(Info(file, c), EFI_SUCCESS);
  // Only the machine changes, to one that is not supported, so a result kept from the first call
  // would still report success.
  Put16(file, PeLayout(file).Machine(), 0x01C4);
  EXPECT_EQ(Info(file, c), EFI_UNSUPPORTED);
}

struct MachineCase {
  // The name becomes part of the test name, so it must be unique in its table and use only
  // letters, digits and underscores.
  const char *name;
  uint16_t machine;
  EFI_STATUS expected;
};

class PeCoffMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(PeCoffMachine, OnlyTheFourUefiMachinesAreSupported) {
  Bytes pe = Plain();
  // Nothing else is adapted to the machine: ia32 is expected to succeed even in a PE32+ file, so
  // machine and magic are not checked against each other.
  Put16(pe, PeLayout(pe).Machine(), GetParam().machine);
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  EXPECT_EQ(Info(pe, c), GetParam().expected) << "PE";
  // The machine is filled in even when it is refused, so a caller can tell which one it was.
  EXPECT_EQ(c.Machine, GetParam().machine);
  if (EFI_ERROR(GetParam().expected)) {
    EXPECT_EQ(c.ImageError, GetParam().expected);
  }
  EXPECT_EQ(Info(Te(GetParam().machine), c), GetParam().expected) << "TE";
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PeCoffMachine,
    ::testing::Values(MachineCase{"ia32", 0x014C, EFI_SUCCESS}, MachineCase{"x64", 0x8664, EFI_SUCCESS},
                      MachineCase{"ebc", 0x0EBC, EFI_SUCCESS}, MachineCase{"aarch64", 0xAA64, EFI_SUCCESS},
                      MachineCase{"arm_thumb", 0x01C2, EFI_UNSUPPORTED}, MachineCase{"armv7", 0x01C4, EFI_UNSUPPORTED},
                      MachineCase{"riscv64", 0x5064, EFI_UNSUPPORTED}, MachineCase{"ia64", 0x0200, EFI_UNSUPPORTED},
                      MachineCase{"unknown", 0x0000, EFI_UNSUPPORTED}),
    fwtest::CaseName());

// A well-formed file spoiled in one place; each is refused as a load error.
struct RefusalCase {
  const char *name;
  // The file is built when its test runs, not when the table is initialised.
  std::function<Bytes()> make;
};

Bytes Spoiled(bool pe32, const std::function<void(Bytes &, const PeLayout &)> &spoil) {
  Bytes f = Signed(pe32);
  // The layout is taken from the intact file. Spoiling the header position or the magic first
  // would send the later offsets to the wrong place.
  const PeLayout at(f);
  spoil(f, at);
  return f;
}

class PeCoffRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PeCoffRefusal, IsALoadError) {
  const Bytes file = GetParam().make();
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  EXPECT_EQ(Info(file, c), EFI_LOAD_ERROR);
  // The status must also be left in the context, not only returned.
  EXPECT_EQ(c.ImageError, EFI_LOAD_ERROR);
}

const RefusalCase kRefusals[] = {
    {"empty_file", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x4D}; }},
    {"dos_header_cut",
     [] {
       Bytes f = Plain();
       f.resize(50);
       return f;
     }},
    {"lfanew_past_the_file",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &) { Put32(f, 60, static_cast<uint32_t>(f.size())); }); }},
    {"lfanew_huge", [] { return Spoiled(false, [](Bytes &f, const PeLayout &) { Put32(f, 60, 0xFFFFFFF0u); }); }},
    {"pe_signature", [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { f[at.pe + 2] = 1; }); }},
    {"te_signature",
     [] {
       Bytes f = Te();
       f[1] = 'Y';
       return f;
     }},
    {"te_stripped_below_its_header",
     [] {
       Bytes f = Te();
       Put16(f, 6, 39);
       return f;
     }},
    {"te_section_before_the_stripped_bytes",
     [] {
       Bytes f = Te();
       Put32(f, 40 + 20, kStripped - 41);
       return f;
     }},
    {"te_section_past_the_file",
     [] {
       Bytes f = Te();
       Put32(f, 40 + 16, 0x81);
       return f;
     }},
    {"te_section_table_cut",
     [] {
       Bytes f = Te();
       f.resize(70);
       return f;
     }},
    {"te_sections_past_the_file",
     [] {
       Bytes f = Te();
       f[4] = 200;
       return f;
     }},
    {"magic_rom", [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put16(f, at.optional, 0x107); }); }},
    {"magic_zero", [] { return Spoiled(true, [](Bytes &f, const PeLayout &at) { Put16(f, at.optional, 0); }); }},
    {"magic_pe32_in_a_pe32plus_header",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put16(f, at.optional, 0x10B); }); }},
    {"optional_header_shorter_than_its_directories",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put16(f, at.SizeOfOptionalHeader(), Get16(f, at.SizeOfOptionalHeader()) - 8);
       });
     }},
    {"optional_header_longer_than_its_directories",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put32(f, at.RvaCount(), 15); }); }},
    {"optional_header_longer_than_its_directories_pe32",
     [] { return Spoiled(true, [](Bytes &f, const PeLayout &at) { Put32(f, at.RvaCount(), 5); }); }},
    {"optional_header_size_past_pe32plus_room",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put16(f, at.SizeOfOptionalHeader(), 112 + 17 * 8);
         Put32(f, at.RvaCount(), 17);
       });
     }},
    {"optional_header_shorter_than_its_fixed_fields",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put16(f, at.SizeOfOptionalHeader(), 104);
         Put32(f, at.RvaCount(), 0);
       });
     }},
    {"rva_count_past_sixteen",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put32(f, at.RvaCount(), 17); }); }},
    {"rva_count_past_sixteen_pe32",
     [] { return Spoiled(true, [](Bytes &f, const PeLayout &at) { Put32(f, at.RvaCount(), 17); }); }},
    {"rva_count_huge",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put32(f, at.RvaCount(), 0x20000000u); }); }},
    {"headers_past_the_file",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put32(f, at.SizeOfHeaders(), static_cast<uint32_t>(f.size()) + 1);
       });
     }},
    {"section_table_past_the_headers",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put16(f, at.NumberOfSections(), 20); }); }},
    {"headers_smaller_than_the_section_table",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put32(f, at.SizeOfHeaders(), static_cast<uint32_t>(at.sections + 39));
       });
     }},
    {"section_data_past_the_file",
     [] {
       return Spoiled(
           false, [](Bytes &f, const PeLayout &at) { Put32(f, at.RawPointer(0), static_cast<uint32_t>(f.size())); });
     }},
    {"section_data_one_byte_too_long",
     [] {
       Bytes f = Plain();
       const PeLayout at(f);
       Put32(f, at.RawSize(1), Get32(f, at.RawSize(1)) + 1);
       return f;
     }},
    {"section_data_wrapping",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put32(f, at.RawPointer(0), 0xFFFFFF00u); }); }},
    {"certificate_table_past_the_file",
     [] {
       return Spoiled(false, [](Bytes &f, const PeLayout &at) {
         Put32(f, at.Certificates() + 4, Get32(f, at.Certificates() + 4) + 1);
       });
     }},
    {"certificate_table_wrapping",
     [] { return Spoiled(false, [](Bytes &f, const PeLayout &at) { Put32(f, at.Certificates(), 0xFFFFFFF8u); }); }},
    {"certificate_table_pe32_past_the_file",
     [] {
       return Spoiled(
           true, [](Bytes &f, const PeLayout &at) { Put32(f, at.Certificates(), static_cast<uint32_t>(f.size())); });
     }},
};

// Adding an entry to the table is enough to add a test, since the suite takes its cases from the
// array.
INSTANTIATE_TEST_SUITE_P(Refusals, PeCoffRefusal, ::testing::ValuesIn(kRefusals), fwtest::CaseName());

}  // namespace
