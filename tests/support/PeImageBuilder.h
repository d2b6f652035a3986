// Builds small PE32+/PE32 files for tests and benchmarks: DOS header, PE
// headers, sections of chosen bytes, characteristics and file offsets, a
// base relocation table, an import directory, trailing data and a
// certificate table. Headers take the first 0x400 file bytes (SizeOfHeaders),
// sections are 0x1000-aligned in memory from RVA 0x1000 and 0x200-aligned in
// the file, the image links at kLinkedBase (PE32: 0x10000000). Fields are
// written by their offsets, not through the project's structs, so a fault in
// those shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class PeImageBuilder {
 public:
  static constexpr uint64_t kLinkedBase = 0x140000000ull;
  static constexpr uint32_t kCode = 0x60000020;         // code, execute, read
  static constexpr uint32_t kData = 0xC0000040;         // initialized data, read, write
  static constexpr uint32_t kConst = 0x40000040;        // initialized data, read
  static constexpr uint32_t kRelocations = 0x42000040;  // initialized data, discardable, read
  static constexpr uint16_t kRelDir64 = 10;

  struct Section {
    std::string name;  // "": ".data" and the section's index
    uint32_t characteristics = kData;
    std::vector<uint8_t> bytes = {};                 // raw data; SizeOfRawData is its size
    uint32_t virtualSize = 0;                        // 0: the raw size (at least 1)
    std::optional<uint32_t> pointer = std::nullopt;  // file offset; next free file-aligned one when unset
  };
  struct Relocation {
    uint32_t rva;
    uint16_t type = kRelDir64;
  };

  PeImageBuilder &Pe32(bool on = true) {
    pe32_ = on;
    return *this;
  }
  PeImageBuilder &Lfanew(uint32_t offset) {
    lfanew_ = offset;
    return *this;
  }
  PeImageBuilder &SizeOfHeaders(uint32_t size) {
    sizeOfHeaders_ = size;
    return *this;
  }
  PeImageBuilder &Machine(uint16_t machine) {
    machine_ = machine;
    return *this;
  }
  PeImageBuilder &Subsystem(uint16_t subsystem) {
    subsystem_ = subsystem;
    return *this;
  }
  PeImageBuilder &Entry(uint32_t rva) {
    entry_ = rva;
    return *this;
  }
  PeImageBuilder &RvaCount(uint32_t n) {
    rvaCount_ = n;
    return *this;
  }
  // A non-empty import directory (pointing at RVA 0x1000).
  PeImageBuilder &Imports(bool on = true) {
    imports_ = on;
    return *this;
  }
  // A data section of size bytes of fill.
  PeImageBuilder &AddSection(uint32_t size, uint8_t fill = 0x90, std::optional<uint32_t> pointer = std::nullopt) {
    return AddSection(Section{"", kData, std::vector<uint8_t>(size, fill), 0, pointer});
  }
  PeImageBuilder &AddSection(Section section) {
    sections_.push_back(std::move(section));
    return *this;
  }
  // Entries of the .reloc section Build appends after the others, one block per 4 KiB page.
  PeImageBuilder &AddRelocation(Relocation relocation) {
    relocations_.push_back(relocation);
    return *this;
  }
  PeImageBuilder &Trailing(std::vector<uint8_t> bytes) {
    trailing_ = std::move(bytes);
    return *this;
  }
  // Appended after the trailing data (8-aligned) and named by directory entry 4.
  PeImageBuilder &CertificateTable(std::vector<uint8_t> table) {
    certificates_ = std::move(table);
    return *this;
  }

  // The RVA the next added section gets.
  uint32_t NextRva() const;
  std::vector<uint8_t> Build() const;

  // Offsets in the built file, for tests that spoil fields afterwards.
  size_t PeOffset() const { return lfanew_; }
  size_t OptionalOffset() const { return lfanew_ + 24; }
  size_t SectionTableOffset() const { return OptionalOffset() + OptionalSize(); }

 private:
  uint32_t OptionalSize() const { return (pe32_ ? 96 : 112) + 8 * rvaCount_; }
  size_t DirectoryOffset(uint32_t index) const { return OptionalOffset() + (pe32_ ? 96 : 112) + 8 * index; }
  void WriteHeaders(std::vector<uint8_t> &file, size_t sections) const;
  // The section table, SizeOfImage and each section's bytes.
  void WriteSections(std::vector<uint8_t> &file, const std::vector<const Section *> &all) const;

  bool pe32_ = false;
  uint32_t lfanew_ = 0x80;
  uint32_t sizeOfHeaders_ = 0x400;
  uint16_t machine_ = 0x8664;
  uint16_t subsystem_ = 11;  // EFI boot service driver
  uint32_t entry_ = 0x1000;
  uint32_t rvaCount_ = 16;
  bool imports_ = false;
  std::vector<Section> sections_;
  std::vector<Relocation> relocations_;
  std::vector<uint8_t> trailing_;
  std::optional<std::vector<uint8_t>> certificates_;
};

// A WIN_CERTIFICATE entry (PKCS signed data) around signedData, padded to 8.
std::vector<uint8_t> WinCertificate(const std::vector<uint8_t> &signedData, uint16_t type = 0x0002);

// The Authenticode digest of a PE file ("sha256", "sha384", "sha512"),
// computed here independently of the driver.
std::vector<uint8_t> AuthenticodeDigest(const std::vector<uint8_t> &file, const std::string &algorithm);

}  // namespace test_support
