// The kit's HOB walk over a fuzzed HOB list. A list carries no size: the
// walk trusts each HobLength, so the input is followed by zeroed memory
// longer than the largest HOB, in which every walk ends (a HOB of length 0
// ends the list). GetNextHob and GetNextGuidHob must end, must yield only
// HOBs of the type or name asked for, and a GUID HOB's data must lie within
// its HobLength.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/Hob.h"
#include "kit/Memory.h"
#include "support/Check.h"

namespace {

constexpr size_t kZeroTail = 0x10000 + sizeof(EFI_HOB_GUID_TYPE);
constexpr EFI_GUID kOther = {0x52885E62, 0x4C4D, 0x9546, {0x2D, 0xBA, 0x2A, 0x84, 0x89, 0xEE, 0xA8, 0xA3}};

// The HOB list lives in 8-byte aligned memory, as firmware puts it.
struct List {
  std::vector<uint64_t> words;
  size_t size;
  const uint8_t *Start() const { return reinterpret_cast<const uint8_t *>(words.data()); }
  bool Inside(const void *p, size_t length) const {
    const auto *at = static_cast<const uint8_t *>(p);
    return at >= Start() && static_cast<size_t>(at - Start()) + length <= words.size() * sizeof(uint64_t);
  }
};

// Reads every byte of a GUID HOB's data, so a size that lies shows.
uint8_t Touch(const void *data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t *>(data)[i]);
  return sum;
}

void CheckGuidHobs(const List &list, const EFI_GUID &name) {
  size_t found = 0;
  for (VOID *hob = GetNextGuidHob(&name, list.Start()); hob != nullptr; hob = GetNextGuidHob(&name, NextHob(hob))) {
    FUZZ_CHECK(list.Inside(hob, sizeof(EFI_HOB_GUID_TYPE)), "a GUID HOB outside the list");
    EFI_HOB_GUID_TYPE header;
    std::memcpy(&header, hob, sizeof header);
    FUZZ_CHECK(header.Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION, "not a GUID HOB");
    FUZZ_CHECK(header.Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE), "a GUID HOB too short for its name");
    FUZZ_CHECK(CompareGuid(&header.Name, &name) != FALSE, "a GUID HOB of another name");
    const UINTN dataSize = GetGuidHobDataSize(hob);
    const void *data = GetGuidHobData(hob);
    FUZZ_CHECK(dataSize + sizeof(EFI_HOB_GUID_TYPE) == header.Header.HobLength, "data size and HobLength disagree");
    FUZZ_CHECK(list.Inside(data, dataSize), "GUID HOB data outside the list");
    Touch(data, dataSize);
    FUZZ_CHECK(++found <= list.size, "more GUID HOBs than bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  List list{std::vector<uint64_t>((size + kZeroTail + 7) / 8, 0), size};
  std::memcpy(list.words.data(), data, size);

  // Every type that occurs, and the end-of-list type.
  size_t hobs = 0;
  for (const EFI_HOB_GENERIC_HEADER *hob =
           static_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<const void *>(list.Start()));
       hob != nullptr; hob = NextHob(hob)) {
    FUZZ_CHECK(list.Inside(hob, sizeof *hob), "NextHob left the list");
    FUZZ_CHECK(++hobs <= size, "more HOBs than bytes");
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, hob, sizeof header);
    // A HOB that ends the list is never yielded (an earlier one of its type may be).
    const bool endsList =
        header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength < sizeof header || header.HobLength % 8 != 0;
    VOID *next = GetNextHob(header.HobType, list.Start());
    if (endsList) continue;
    FUZZ_CHECK(next != nullptr, "GetNextHob misses a HOB the list walk reached");
    FUZZ_CHECK(next <= static_cast<const void *>(hob), "GetNextHob went past the first HOB of the type");
    FUZZ_CHECK(list.Inside(next, sizeof header), "GetNextHob left the list");
    EFI_HOB_GENERIC_HEADER found;
    std::memcpy(&found, next, sizeof found);
    FUZZ_CHECK(found.HobType == header.HobType, "GetNextHob yielded another type");
  }

  CheckGuidHobs(list, kOther);
  if (size >= sizeof(EFI_HOB_GUID_TYPE)) {
    // The name of the first HOB, were it a GUID HOB: the fuzzer finds the rest.
    EFI_GUID first;
    std::memcpy(&first, data + sizeof(EFI_HOB_GENERIC_HEADER), sizeof first);
    CheckGuidHobs(list, first);
  }
  return 0;
}
