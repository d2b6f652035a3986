// The service's partition-table check: a sound sfdisk table is measured
// once with its used entries; a damaged one is refused with its reason.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/core/Crc32.h"
#include "support/CaseName.h"
#include "warden_measure/MeasureFixture.h"

namespace warden_measure {
namespace {

using fwtest::PrintTo;

using Mutation = std::function<void(Bytes &)>;

// The checksum covers its own field at header offset 16, so that field must be zero while the sum
// runs over the length stored at offset 12. That length is used as it stands, so it must keep the
// range inside the disk buffer.
void FixHeaderCrc(Bytes &disk) {
  std::memset(&disk[512 + 16], 0, 4);
  uint32_t size;
  std::memcpy(&size, &disk[512 + 12], 4);
  const uint32_t crc = platform::Crc32(&disk[512], size);
  std::memcpy(&disk[512 + 16], &crc, 4);
}
// The type argument sets how many bytes are overwritten, so callers name it: a plain int would
// fill only half of an 8-byte LBA field. Recomputing the CRC lets a table fail on the changed
// field instead of on its checksum.
template <typename T>
void Set(Bytes &disk, size_t headerOffset, T value, bool fixCrc = true) {
  std::memcpy(&disk[512 + headerOffset], &value, sizeof value);
  if (fixCrc) FixHeaderCrc(disk);
}

struct GptCase {
  const char *name;
  Mutation mutate;
  const char *reason;  // "" for a sound table
};

class GptCheck : public MeasureTest, public ::testing::WithParamInterface<GptCase> {};

TEST_P(GptCheck, MeasuresOnlySoundTables) {
  const std::string file = MakeGptImage(scratch.path);
  ASSERT_FALSE(file.empty());
  Bytes disk(4u << 20);
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char *>(disk.data()), disk.size());
  GetParam().mutate(disk);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(disk.data()), disk.size());
  Disk(SataDisk(), file);
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  size_t tables = 0;
  for (const auto &m : service.Measurements()) tables += m.pcr == 5;
  const std::string reason = GetParam().reason;
  if (reason.empty()) {
    EXPECT_EQ(tables, 1u);
    const auto &gpt = service.Log().Events()[0];
    EXPECT_EQ(gpt.data.size(), 92u + 8u + 2u * 128u) << "header, count and the two used entries";
  } else {
    EXPECT_EQ(tables, 0u);
    bool noted = false;
    for (const std::string &n : service.Notes()) noted |= n.find(reason) != std::string::npos;
    EXPECT_TRUE(noted) << "no note with \"" << reason << "\"";
  }
  EXPECT_EQ(service.PeImageCalls().size(), 1u) << "the image is measured either way";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, GptCheck,
    ::testing::Values(GptCase{"Sound", [](Bytes &) {}, ""},
                      GptCase{"NoSignature", [](Bytes &d) { d[512] = 'X'; }, "signature"},
                      GptCase{"HeaderCrc", [](Bytes &d) { d[512 + 40] ^= 1; }, "header CRC"},
                      GptCase{"EntryArrayCrc", [](Bytes &d) { d[1024 + 200] ^= 1; }, "entry array CRC"},
                      GptCase{"HeaderSizeTooLarge", [](Bytes &d) { Set<uint32_t>(d, 12, 1000, false); }, "header size"},
                      GptCase{"NotAtLba1", [](Bytes &d) { Set<uint64_t>(d, 24, 2); }, "LBA 1"},
                      GptCase{"ArrayBeyondDisk", [](Bytes &d) { Set<uint64_t>(d, 72, 1u << 20); }, "outside the disk"},
                      GptCase{"HugeArray", [](Bytes &d) { Set<uint32_t>(d, 80, 0x100000); }, "size out of bounds"},
                      GptCase{"EntrySizeOdd", [](Bytes &d) { Set<uint32_t>(d, 84, 129); }, "entry size"},
                      GptCase{"UsableBeyondDisk", [](Bytes &d) { Set<uint64_t>(d, 48, 1ull << 40); }, "usable range"}),
    [](const auto &info) { return std::string(info.param.name); });

// The table's event, rebuilt here from the disk's own bytes: the header's
// first 92 bytes as stored (its CRC included), the count of used entries
// (UINT64), then the used entries in table order, unused ones left out.
Bytes ExpectedEvent(const Bytes &disk) {
  Bytes event(disk.begin() + 512, disk.begin() + 512 + 92);
  uint64_t entryLba;
  uint32_t entries, entrySize;
  std::memcpy(&entryLba, &disk[512 + 72], 8);
  std::memcpy(&entries, &disk[512 + 80], 4);
  std::memcpy(&entrySize, &disk[512 + 84], 4);
  Bytes used;
  uint64_t count = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t *entry = &disk[entryLba * 512 + uint64_t{i} * entrySize];
    if (std::all_of(entry, entry + 16, [](uint8_t b) { return b == 0; })) continue;
    used.insert(used.end(), entry, entry + entrySize);
    ++count;
  }
  for (int b = 0; b < 8; ++b) event.push_back(static_cast<uint8_t>(count >> (8 * b)));
  event.insert(event.end(), used.begin(), used.end());
  return event;
}

Bytes OpensslDigest(const Bytes &data, const EVP_MD *md) {
  Bytes out(EVP_MD_get_size(md));
  unsigned size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), 1);
  return out;
}

void FixArrayCrc(Bytes &disk) {
  const uint32_t crc = platform::Crc32(&disk[1024], 128 * 128);
  Set<uint32_t>(disk, 88, crc);
}

struct EventCase {
  const char *name;
  Mutation mutate;
  uint64_t usedEntries;
};

class GptEvent : public MeasureTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(GptEvent, IsTheHeaderThenTheUsedEntriesAndHashesAsOpensslDoes) {
  const std::string file = MakeGptImage(scratch.path);
  ASSERT_FALSE(file.empty());
  Bytes disk(4u << 20);
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char *>(disk.data()), disk.size());
  GetParam().mutate(disk);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(disk.data()), disk.size());
  Disk(SataDisk(), file);
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);

  const Bytes expected = ExpectedEvent(disk);
  ASSERT_EQ(expected.size(), 92u + 8u + GetParam().usedEntries * 128u) << "the fixture is not what the case says";
  const platform::dxe::LoggedEvent *gpt = nullptr;
  for (const auto &e : service.Log().Events())
    if (e.type == platform::dxe::EV_EFI_GPT_EVENT) gpt = &e;
  ASSERT_NE(gpt, nullptr) << "the table was not measured";
  EXPECT_EQ(gpt->pcr, 5u);
  EXPECT_EQ(gpt->data, expected);
  // The header's CRC field is the stored one, and it checks.
  Bytes header(gpt->data.begin(), gpt->data.begin() + 92);
  uint32_t crc, headerSize;
  std::memcpy(&crc, &header[16], 4);
  std::memcpy(&headerSize, &disk[512 + 12], 4);
  Bytes zeroed(disk.begin() + 512, disk.begin() + 512 + headerSize);
  std::memset(&zeroed[16], 0, 4);
  EXPECT_EQ(crc, platform::Crc32(zeroed.data(), zeroed.size()));

  const Bytes sha256 = OpensslDigest(expected, EVP_sha256());
  const Bytes sha384 = OpensslDigest(expected, EVP_sha384());
  EXPECT_EQ(Bytes(gpt->sha256.begin(), gpt->sha256.end()), sha256);
  EXPECT_EQ(Bytes(gpt->sha384.begin(), gpt->sha384.end()), sha384);
  // PCR 5 was extended once, from zero, by that digest.
  Bytes chain256(32, 0), chain384(48, 0);
  chain256.insert(chain256.end(), sha256.begin(), sha256.end());
  chain384.insert(chain384.end(), sha384.begin(), sha384.end());
  platform::dxe::PcrValue pcr5;
  ASSERT_TRUE(tpm->Read(5, &pcr5));
  EXPECT_EQ(Bytes(pcr5.sha256.begin(), pcr5.sha256.end()), OpensslDigest(chain256, EVP_sha256()));
  EXPECT_EQ(Bytes(pcr5.sha384.begin(), pcr5.sha384.end()), OpensslDigest(chain384, EVP_sha384()));
}

INSTANTIATE_TEST_SUITE_P(Tables, GptEvent,
                         ::testing::Values(EventCase{"SfdiskTable", [](Bytes &) {}, 2},
                                           // The second partition's entry moved to slot 5: the empty slots
                                           // between are left out and the order kept.
                                           EventCase{"UsedEntriesAroundEmptySlots",
                                                     [](Bytes &d) {
                                                       std::memcpy(&d[1024 + 5 * 128], &d[1024 + 128], 128);
                                                       std::memset(&d[1024 + 128], 0, 128);
                                                       FixArrayCrc(d);
                                                     },
                                                     2},
                                           // A header longer than 92 bytes: its CRC covers them all, the event
                                           // still carries 92.
                                           EventCase{"HeaderOf96Bytes", [](Bytes &d) { Set<uint32_t>(d, 12, 96); }, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace warden_measure
