// Warden's certificate-table walk, linked directly, over a fuzzed table in a
// fuzzed file, stepped as the verification handler steps it. Every entry it
// yields lies in the table, its signed data lies in the entry, each step
// moves on by at least one header, and the walk ends.
//
// Input: the table's offset and size (4 bytes each, reduced to the file, as
// the image-information routine has checked the table lies in it), then the
// rest of the file; the whole input is the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/Check.h"
#include "warden/verify/CertificateTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8 || size > 0xFFFFFFFFu) return 0;
  std::vector<uint8_t> file(data, data + size);
  uint32_t start, length;
  std::memcpy(&start, data, 4);
  std::memcpy(&length, data + 4, 4);
  start %= static_cast<uint32_t>(size + 1);
  length %= static_cast<uint32_t>(size - start + 1);

  CERTIFICATE_TABLE_WALK walk;
  FUZZ_CHECK(CertificateTableWalkInit(&walk, start, length), "a table within the file refused");
  CERTIFICATE_ENTRY entry;
  size_t steps = 0;
  bool advanced = true;
  while (CertificateTableEntry(&walk, file.data(), &entry)) {
    const uint64_t at = walk.Offset;
    fuzz::Trace("entry at %llu length %u signed %zu\n", static_cast<unsigned long long>(at), entry.Length,
                static_cast<size_t>(entry.SignedDataSize));
    FUZZ_CHECK(at >= start && at + entry.Length <= uint64_t{start} + length, "an entry past the table");
    FUZZ_CHECK(entry.Length >= 8, "an entry shorter than its header");
    if (entry.SignedData != nullptr) {
      const uint64_t from = static_cast<uint64_t>(entry.SignedData - file.data());
      FUZZ_CHECK(from >= at + 8 && entry.SignedDataSize != 0 && from + entry.SignedDataSize <= at + entry.Length,
                 "signed data outside its entry");
    }
    FUZZ_CHECK(++steps <= size / 8 + 1, "the walk does not end");
    if (!CertificateTableAdvance(&walk, entry.Length)) {
      advanced = false;
      break;
    }
    FUZZ_CHECK(walk.Offset >= at + 8 && walk.Offset % 8 == at % 8, "a step of less than a header, or unaligned");
  }
  // A table used up exactly was walked to its end, entry by entry.
  if (CertificateTableConsumed(&walk)) FUZZ_CHECK(advanced && (length == 0 || steps != 0), "consumed without a walk");
  return 0;
}
