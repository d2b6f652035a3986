// Warden's Authenticode digest ranges (ComputeImageDigest), linked directly,
// over hostile images the image-information routine let through, as the
// verification handler prepares them. A signature service stand-in checks
// the ranges it is handed: at most 27, each within the file, the headers
// without the checksum (and without the certificate entry where there is
// one), and nothing of the file's last CertificateSize bytes, where the
// table the signature lives in must be. Sections may overlap the headers or
// each other: signing tools hash them so, and so does the driver.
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

// What a digest of the image under test must look like.
struct Expected {
  uint64_t checksum;     // file offset of the checksum field
  uint64_t entry;        // of the certificate directory entry; 0 without one
  uint64_t tableSize;    // the certificate table's size
};
Expected gExpected;
size_t gCalls = 0;

EFI_STATUS EFIAPI CheckRanges(SIGNATURE_SERVICE_PROTOCOL *, const EFI_GUID *, UINTN count, const UINT8 *const *start,
                              const UINTN *length, UINT8 *digest) {
  ++gCalls;
  FUZZ_CHECK(count >= 2 && count <= IMAGE_DIGEST_MAX_RANGES, "range count " + std::to_string(count));
  const uint64_t hashable = VerifyState.ImageSize - gExpected.tableSize;
  for (UINTN i = 0; i < count; ++i) {
    FUZZ_CHECK(start[i] >= VerifyState.ImageBase, "a range before the file");
    const uint64_t at = static_cast<uint64_t>(start[i] - VerifyState.ImageBase);
    FUZZ_CHECK(at <= VerifyState.ImageSize && length[i] <= VerifyState.ImageSize - at,
               "a range past the file: " + std::to_string(at) + "+" + std::to_string(length[i]));
    FUZZ_CHECK(length[i] == 0 || at + length[i] <= hashable,
               "a range reaches into the certificate table's place: " + std::to_string(at) + "+" + std::to_string(length[i]));
  }
  auto offset = [&](UINTN i) { return static_cast<uint64_t>(start[i] - VerifyState.ImageBase); };
  FUZZ_CHECK(offset(0) == 0 && length[0] == gExpected.checksum, "the first range does not end at the checksum");
  FUZZ_CHECK(offset(1) == gExpected.checksum + 4, "the second range does not start after the checksum");
  if (gExpected.entry != 0) {
    FUZZ_CHECK(count >= 3 && offset(1) + length[1] == gExpected.entry && offset(2) == gExpected.entry + 8,
               "the certificate entry is hashed");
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
  gExpected = {pe + 0x58ull, hasEntry ? pe + (pe32 ? 0x98ull : 0xA8ull) : 0, c.CertificateSize};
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
