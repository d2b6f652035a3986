// Flashwright's ME image lookups over a hostile image, the input as it is
// (exact size, so a read past the bound is caught): the table checks, every
// partition name of the update through LocatePartition and ReadImageVersion,
// and the directory lookups on what they locate. A lookup that succeeds
// points inside the buffer it was given.
#include <cstdint>
#include <string>
#include <vector>

#include "flashwright/me/MeImage.h"
#include "support/Check.h"

namespace {

const UINT32 kNames[] = {
    ME_NAME_FTPR, ME_NAME_NFTP, ME_NAME_RBEP, ME_NAME_ISHC, ME_NAME_LOCL, ME_NAME_WCOD, ME_FOURCC('P', 'M', 'C', 'P')};

std::string Name(UINT32 name) { return std::string(reinterpret_cast<const char *>(&name), 4); }

void Directory(const UINT8 *partition, UINT32 length, UINT32 name) {
  UINT32 manifest = 0;
  if (FindManifest(partition, length, name, &manifest) == MEU_SUCCESS) {
    FUZZ_CHECK(uint64_t{manifest} + ME_MANIFEST_MIN_BYTES <= length, "a manifest past the partition");
  }
  UINT32 value = 0;
  (void)ReadPartitionLength(partition, length, name, &value);
  (void)ReadVariantKey(partition, length, name, &value);
  for (UINT32 key : {0u, 0x11u, 0x21u}) {
    UINT32 offset = 0, variant = 0;
    BOOLEAN found = FALSE;
    if (FindCpdVariant(partition, length, name, key, &offset, &variant, &found) == MEU_SUCCESS && found) {
      FUZZ_CHECK(uint64_t{offset} + variant <= length, "a variant past the region of " + Name(name));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::vector<uint8_t> input(data, data + size);
  const UINT8 *image = input.empty() ? nullptr : input.data();
  const UINT32 length = static_cast<UINT32>(size);
  if (image == nullptr) return 0;

  const ME_FPT_HEADER *header = nullptr;
  UINT32 fptEnd = 0;
  if (ValidateFpt(image, length, &header, &fptEnd) == MEU_SUCCESS) {
    FUZZ_CHECK(fptEnd <= length, "the table's end past the image");
    for (UINT32 name : kNames) {
      const ME_FPT_ENTRY *entry = FindFptEntry(header, name);
      if (entry == nullptr) continue;
      FUZZ_CHECK(entry->Name == name && entry->Length != 0, "an entry that does not match");
      FUZZ_CHECK(uint64_t{entry->Offset} + entry->Length <= length, "an entry past the image");
    }
  }
  for (UINT32 name : kNames) {
    UINT32 offset = 0, partitionLength = 0;
    if (LocatePartition(image, length, name, &offset, &partitionLength) == MEU_SUCCESS) {
      FUZZ_CHECK(uint64_t{offset} + partitionLength <= length, Name(name) + " located past the image");
      Directory(image + offset, length - offset, name);
    }
    ME_VERSION version{};
    (void)ReadImageVersion(image, length, name, &version);
  }
  // The whole input as a directory too: the lookups start at a $CPD themselves.
  Directory(image, length, ME_NAME_FTPR);
  Directory(image, length, ME_NAME_LOCL);
  return 0;
}
