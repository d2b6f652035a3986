// Warden's Authenticode digest ranges (ComputeImageDigest), linked directly,
// over hostile images the image-information routine let through, as the
// verification handler prepares them. A signature service stand-in checks
// the ranges it is handed against the layout read here from the file: at
// most 27, each within the file; the headers without the checksum (and
// without the certificate entry where there is one); then every section with
// raw data, in file order (equal offsets in table order) wherever it lies;
// then, when the file is longer than the bytes hashed and the certificate
// table's size, the trailing data from the bytes hashed up to the file's
// last CertificateSize bytes. Only that count bounds the sections: a section
// may lie over the place at the end of the file (the table itself may lie
// anywhere in the file), overlap the headers or another section, as signing
// tools hash them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/Entry.h"
#include "kit/PeCoff.h"
#include "platform/core/Platform.h"
#include "support/Check.h"
#include "support/KitHost.h"
#include "warden/dispatch/Registrations.h"
#include "warden/verify/ImageDigest.h"
#include "warden/verify/ImageRead.h"
#include "warden/verify/VerifyState.h"

namespace {

platform::Platform &Host() { return fuzzsupport::KitHost(); }

struct Section {
  uint64_t pointer;
  uint64_t size;
};

// What a digest of the image under test must look like.
struct Expected {
  uint64_t checksum;   // file offset of the checksum field
  uint64_t entry;      // of the certificate directory entry; 0 without one
  uint64_t tableSize;  // the certificate table's size
  uint64_t sizeOfHeaders;
  bool sectionTableInFile;        // every section header lies in the file
  std::vector<Section> sections;  // with raw data, sorted as they are hashed
};
Expected gExpected;
size_t gCalls = 0;

EFI_STATUS EFIAPI CheckRanges(SIGNATURE_SERVICE_PROTOCOL *, const EFI_GUID *, UINTN count, const UINT8 *const *start,
                              const UINTN *length, UINT8 *digest) {
  ++gCalls;
  FUZZ_CHECK(count >= 2 && count <= IMAGE_DIGEST_MAX_RANGES, "range count " + std::to_string(count));
  for (UINTN i = 0; i < count; ++i) {
    FUZZ_CHECK(start[i] >= VerifyState.ImageBase, "a range before the file");
    const uint64_t at = static_cast<uint64_t>(start[i] - VerifyState.ImageBase);
    FUZZ_CHECK(at <= VerifyState.ImageSize && length[i] <= VerifyState.ImageSize - at,
               "a range past the file: " + std::to_string(at) + "+" + std::to_string(length[i]));
  }
  auto offset = [&](UINTN i) { return static_cast<uint64_t>(start[i] - VerifyState.ImageBase); };
  FUZZ_CHECK(gExpected.sectionTableInFile, "hashed although a section header lies outside the file");

  // The bytes hashed are the headers and the sections; the table must fit
  // in what remains.
  uint64_t hashed = gExpected.sizeOfHeaders;
  for (const Section &s : gExpected.sections) hashed += s.size;
  FUZZ_CHECK(hashed <= VerifyState.ImageSize && VerifyState.ImageSize - hashed >= gExpected.tableSize,
             "hashed although the headers, sections and certificate table are more than the file");
  const uint64_t hashable = VerifyState.ImageSize - gExpected.tableSize;
  const bool trailing = hashable > hashed;
  const UINTN headerRanges = gExpected.entry != 0 ? 3 : 2;
  FUZZ_CHECK(count == headerRanges + gExpected.sections.size() + (trailing ? 1 : 0),
             "range count " + std::to_string(count) + " is not the headers, sections and trailing data");

  FUZZ_CHECK(offset(0) == 0 && length[0] == gExpected.checksum, "the first range does not end at the checksum");
  FUZZ_CHECK(offset(1) == gExpected.checksum + 4, "the second range does not start after the checksum");
  if (gExpected.entry != 0) {
    FUZZ_CHECK(offset(1) + length[1] == gExpected.entry && offset(2) == gExpected.entry + 8,
               "the certificate entry is hashed");
  }
  FUZZ_CHECK(offset(headerRanges - 1) + length[headerRanges - 1] == gExpected.sizeOfHeaders,
             "the header ranges do not end at SizeOfHeaders");
  for (size_t i = 0; i < gExpected.sections.size(); ++i) {
    const UINTN r = headerRanges + i;
    FUZZ_CHECK(offset(r) == gExpected.sections[i].pointer && length[r] == gExpected.sections[i].size,
               "range " + std::to_string(r) + " is not the next section in file order");
  }
  if (trailing) {
    FUZZ_CHECK(offset(count - 1) == hashed && length[count - 1] == hashable - hashed,
               "the trailing data does not run from the bytes hashed to the certificate table's place");
  }
  std::memset(digest, 0xA5, VERIFY_MAX_DIGEST_SIZE);
  return EFI_SUCCESS;
}

SIGNATURE_SERVICE_PROTOCOL gService = {nullptr, nullptr, CheckRanges};

uint32_t Read32(const std::vector<uint8_t> &f, size_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
uint16_t Read16(const std::vector<uint8_t> &f, size_t at) {
  uint16_t v;
  std::memcpy(&v, f.data() + at, 2);
  return v;
}

// The sections with raw data in the order they are hashed, read from the
// section table; false when a section header lies outside the file.
bool ReadSections(const std::vector<uint8_t> &file, uint32_t pe, std::vector<Section> *sections) {
  const uint64_t table = uint64_t{pe} + 24 + Read16(file, pe + 20);
  const unsigned count = Read16(file, pe + 6);
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t at = table + 40ull * i;
    if (at + 40 > file.size()) return false;
    const uint32_t size = Read32(file, at + 16);
    if (size != 0) sections->push_back({Read32(file, at + 20), size});
  }
  std::stable_sort(sections->begin(), sections->end(),
                   [](const Section &a, const Section &b) { return a.pointer < b.pointer; });
  return true;
}

// What the handler's header step accepts, and VerifyState filled as it fills it.
bool Prepare(std::vector<uint8_t> &file) {
  VerifyState.ImageBase = file.data();
  VerifyState.ImageSize = file.size();
  PE_COFF_LOADER_IMAGE_CONTEXT c;
  std::memset(&c, 0, sizeof(c));
  c.Handle = file.data();
  c.ImageRead = ImageReadBounded;
  if (EFI_ERROR(PeCoffLoaderGetImageInfo(&c)) || file.size() < 64) return false;
  const uint32_t pe = file[0] == 'M' && file[1] == 'Z' ? Read32(file, 60) : 0;
  if (uint64_t{pe} + 248 > file.size() || Read32(file, pe) != 0x00004550) return false;
  VerifyState.PeHeaderOffset = pe;
  VerifyState.PeHeader = file.data() + pe;
  const bool pe32 = c.Magic == 0x10B;
  const bool hasEntry = Read32(file, pe + (pe32 ? 0x74 : 0x84)) > 4;
  gExpected = {pe + 0x58ull,
               hasEntry ? pe + (pe32 ? 0x98ull : 0xA8ull) : 0,
               c.CertificateSize,
               Read32(file, pe + 0x54),
               true,
               {}};
  gExpected.sectionTableInFile = ReadSections(file, pe, &gExpected.sections);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  platform::Platform &host = Host();
  std::vector<uint8_t> file(data, data + size);
  if (!Prepare(file)) return 0;
  SignatureService = &gService;
  const size_t liveBefore = host.Memory().Live().size();
  for (uint32_t algorithm = 0; algorithm <= DIGEST_ALGORITHM_COUNT; ++algorithm) {
    gCalls = 0;
    const BOOLEAN ok = ComputeImageDigest(algorithm);
    fuzz::Trace("algorithm %u: %d\n", algorithm, ok);
    FUZZ_CHECK(ok == (gCalls == 1), "a digest without hashing, or hashing without a digest");
    FUZZ_CHECK(ok == VerifyState.DigestValid, "DigestValid does not follow the result");
    if (algorithm == DIGEST_ALGORITHM_COUNT) FUZZ_CHECK(!ok, "a digest of an unknown algorithm");
    FUZZ_CHECK(host.Memory().Live().size() == liveBefore, host.Memory().LeakReport());
  }
  SignatureService = nullptr;
  return 0;
}
