// Small PE32+ files for loader tests: sections of given bytes, a base
// relocation table, optional import directory, and every header field a test
// may want to spoil. Layout: headers in the first 0x400 file bytes, sections
// 0x1000-aligned in memory and 0x200-aligned in the file, linked at LinkedBase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwtest {

class PeFileBuilder {
 public:
  static constexpr uint64_t kLinkedBase = 0x140000000ull;
  static constexpr uint32_t kCode = 0x60000020;   // code, execute, read
  static constexpr uint32_t kData = 0xC0000040;   // initialized data, read, write
  static constexpr uint32_t kConst = 0x40000040;  // initialized data, read
  static constexpr uint16_t kRelDir64 = 10;

  struct Section {
    std::string name;
    uint32_t characteristics;
    std::vector<uint8_t> bytes;
    uint32_t virtualSize = 0;  // 0: the size of bytes
  };
  struct Relocation {
    uint32_t rva;
    uint16_t type = kRelDir64;
  };

  // Sections are placed in order from RVA 0x1000; returns the section's RVA.
  uint32_t AddSection(const Section &section);
  // The RVA the next added section will get.
  uint32_t NextRva() const;
  void AddRelocation(const Relocation &relocation) { relocations_.push_back(relocation); }
  void SetEntry(uint32_t rva) { entry_ = rva; }
  void SetMachine(uint16_t machine) { machine_ = machine; }
  void SetSubsystem(uint16_t subsystem) { subsystem_ = subsystem; }
  // A non-empty import directory (pointing into the first section).
  void SetImports(bool imports) { imports_ = imports; }

  std::vector<uint8_t> Build() const;

  // Offsets in a built file, for tests that spoil fields afterwards.
  static constexpr size_t kPeOffset = 0x40;
  static constexpr size_t kOptionalOffset = kPeOffset + 24;
  static constexpr size_t kSectionTableOffset = kOptionalOffset + 240;

 private:
  std::vector<Section> sections_;
  std::vector<Relocation> relocations_;
  uint32_t entry_ = 0x1000;
  uint16_t machine_ = 0x8664;
  uint16_t subsystem_ = 11;
  bool imports_ = false;
};

// Little-endian field access in a built (or real) image file.
void PutLe(std::vector<uint8_t> &file, size_t offset, uint64_t value, int bytes);
uint64_t GetLe(const std::vector<uint8_t> &file, size_t offset, int bytes);

}  // namespace fwtest
