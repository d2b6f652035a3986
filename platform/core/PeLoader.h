// The model's own PE32+ loader for UEFI driver images. It shares no code with
// the kit's PE/COFF routine, so neither can hide a fault of the other.
//
// A load checks the headers (x64, a UEFI subsystem, sizes, every section
// inside the file and the image), maps the image at a fresh base that is never
// the linked one, zero-fills each section's virtual size beyond its raw data,
// applies every base relocation (DIR64; ABSOLUTE is padding; anything else is
// a refusal) and sets each section's protection (code read-execute, data
// read-write, the rest read-only). Images that import anything are refused:
// a driver reaches the firmware only through its system table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

struct PeLoadOptions {
  // Where to map the image (page aligned, nothing mapped there yet); 0 lets
  // the system choose. Either way a base equal to the linked one is refused.
  uint64_t base = 0;
};

struct PeLayout;  // what the header checks of a load found

class PeImage {
 public:
  struct Section {
    std::string name;
    uintptr_t address;  // mapped address of the section
    size_t size;        // bytes covered, rounded up to the section alignment
    int protection;     // PROT_* as mapped
  };

  // The loaded image, or nullptr with the reason in error.
  static std::unique_ptr<PeImage> Load(std::span<const uint8_t> file, const PeLoadOptions &options, std::string &error);

  ~PeImage();
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  uintptr_t Base() const { return base_; }
  size_t Size() const { return size_; }
  uint64_t LinkedBase() const { return linkedBase_; }
  uint16_t Subsystem() const { return subsystem_; }
  size_t RelocationsApplied() const { return relocations_; }
  const std::vector<Section> &Sections() const { return sections_; }
  EFI_IMAGE_ENTRY_POINT Entry() const { return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base_ + entryRva_); }
  // True when address lies in an executable section.
  bool InCode(uintptr_t address) const;

 private:
  PeImage() = default;
  // Each step of a load; "" or the reason it refuses.
  std::string Map(const PeLayout &layout, const PeLoadOptions &options);
  std::string CopyAndRelocate(const PeLayout &layout, std::span<const uint8_t> file);
  std::string Protect(const PeLayout &layout);

  uintptr_t base_ = 0;
  size_t size_ = 0;  // SizeOfImage, the mapped length is this rounded up to pages
  size_t mapped_ = 0;
  uint64_t linkedBase_ = 0;
  uint16_t subsystem_ = 0;
  uint32_t entryRva_ = 0;
  size_t relocations_ = 0;
  std::vector<Section> sections_;
};

}  // namespace platform
