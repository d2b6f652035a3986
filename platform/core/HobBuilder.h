// Builds the HOB list a boot hands to DXE: the hand-off table first, then the
// HOBs added by the board or a test, then the end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include "uefi/Hob.h"
}

namespace platform {

class HobBuilder {
 public:
  // Every HOB is padded to a multiple of 8 bytes. Adding after Seal, or a HOB
  // longer than its 16-bit length field allows, throws std::logic_error.
  void AddGuid(const EFI_GUID &name, const void *data, size_t size);
  void AddFv(uint64_t base, uint64_t length);
  void AddFv2(uint64_t base, uint64_t length, const EFI_GUID &fvName, const EFI_GUID &fileName);
  void AddFv3(uint64_t base, uint64_t length, uint32_t authStatus, bool extracted, const EFI_GUID &fvName,
              const EFI_GUID &fileName);
  // Appends raw HOB bytes (a test may build malformed ones); not padded.
  void AddRaw(const void *hob, size_t size);
  // Lays the list out in memory and returns its address. After sealing no HOB
  // can be added (drivers keep the pointer). Sealing twice returns the same list.
  void *Seal();
  bool Sealed() const { return sealed_; }
  void *List() { return sealed_ ? bytes_.data() : nullptr; }
  size_t Size() const { return bytes_.size(); }

 private:
  void Append(const void *data, size_t size);
  void CheckOpen() const;
  std::vector<uint8_t> body_;
  std::vector<uint8_t> bytes_;
  bool sealed_ = false;
};

}  // namespace platform
