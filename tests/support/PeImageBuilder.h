// Builds small PE32+/PE32 files for tests: DOS header, PE headers, sections
// of chosen sizes and file offsets, trailing data and a certificate table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class PeImageBuilder {
 public:
  struct Section {
    uint32_t size;
    std::optional<uint32_t> pointer;  // file offset; next free file-aligned offset when unset
    uint8_t fill;
  };
  PeImageBuilder &Pe32(bool on = true) { pe32_ = on; return *this; }
  PeImageBuilder &Lfanew(uint32_t offset) { lfanew_ = offset; return *this; }
  PeImageBuilder &SizeOfHeaders(uint32_t size) { sizeOfHeaders_ = size; return *this; }
  PeImageBuilder &Machine(uint16_t machine) { machine_ = machine; return *this; }
  PeImageBuilder &RvaCount(uint32_t n) { rvaCount_ = n; return *this; }
  PeImageBuilder &AddSection(uint32_t size, uint8_t fill = 0x90, std::optional<uint32_t> pointer = std::nullopt) {
    sections_.push_back({size, pointer, fill});
    return *this;
  }
  PeImageBuilder &Trailing(std::vector<uint8_t> bytes) { trailing_ = std::move(bytes); return *this; }
  // Appended after the trailing data (8-aligned) and named by directory entry 4.
  PeImageBuilder &CertificateTable(std::vector<uint8_t> table) { certificates_ = std::move(table); return *this; }

  std::vector<uint8_t> Build() const;

 private:
  bool pe32_ = false;
  uint32_t lfanew_ = 0x80;
  uint32_t sizeOfHeaders_ = 0x400;
  uint16_t machine_ = 0x8664;
  uint32_t rvaCount_ = 16;
  std::vector<Section> sections_;
  std::vector<uint8_t> trailing_;
  std::optional<std::vector<uint8_t>> certificates_;
};

// A WIN_CERTIFICATE entry (PKCS signed data) around signedData, padded to 8.
std::vector<uint8_t> WinCertificate(const std::vector<uint8_t> &signedData, uint16_t type = 0x0002);

// The Authenticode digest of a PE file ("sha256", "sha384", "sha512"),
// computed here independently of the driver.
std::vector<uint8_t> AuthenticodeDigest(const std::vector<uint8_t> &file, const std::string &algorithm);

}  // namespace test_support
