// The kit's signature-list walk over a fuzzed db/dbx/dbt value (an
// exact-size copy, so a read past the end is caught): every list and entry
// it yields lies in the data, and where the platform's stricter file check
// (ParseSignatureLists) takes the data whole, the walk yields the same lists
// with the same entries and uses the data up.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/SignatureList.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "support/Check.h"

namespace {

struct Walked {
  size_t offset;
  std::vector<size_t> entries;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(exact.get(), data, size);

  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, exact.get(), size);
  std::vector<Walked> walked;
  size_t next = 0;
  const EFI_SIGNATURE_LIST *list = nullptr;
  while (SignatureListWalkNext(&walk, &list)) {
    const size_t at = SignatureListWalkOffsetOf(&walk, list);
    FUZZ_CHECK(at == next, "a list not where the previous one ended");
    FUZZ_CHECK(list->SignatureListSize >= 28 + uint64_t{list->SignatureHeaderSize}, "a list shorter than its headers");
    FUZZ_CHECK(at + list->SignatureListSize <= size, "a list past the data");
    Walked w{at, {}};
    const size_t count = SignatureListEntryCount(list);
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = SignatureListWalkOffsetOf(&walk, SignatureListEntry(list, i));
      FUZZ_CHECK(entry + list->SignatureSize <= at + list->SignatureListSize, "an entry past its list");
      w.entries.push_back(entry);
    }
    FUZZ_CHECK(SignatureListDataSize(list) + 16 <= list->SignatureSize || list->SignatureSize < 16,
               "entry data larger than the entry");
    next = at + list->SignatureListSize;
    walked.push_back(std::move(w));
  }

  std::vector<platform::dxe::SignatureListView> parsed;
  try {
    parsed = platform::dxe::ParseSignatureLists({data, size});
  } catch (const platform::dxe::SecureBootFileError &e) {
    FUZZ_CHECK(e.Offset() <= size, "a refusal past the data");
    return 0;
  }
  FUZZ_CHECK(next == size, "data the file check took whole is not used up by the walk");
  FUZZ_CHECK(parsed.size() == walked.size(), "the walk and the file check count lists differently");
  for (size_t i = 0; i < parsed.size(); ++i) {
    FUZZ_CHECK(parsed[i].offset == walked[i].offset, "list " + std::to_string(i) + " at another offset");
    FUZZ_CHECK(parsed[i].entries == walked[i].entries, "list " + std::to_string(i) + " has other entries");
  }
  return 0;
}
