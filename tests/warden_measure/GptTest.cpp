// The service's partition-table check: a sound sfdisk table is measured
// once with its used entries; a damaged one is refused with its reason.
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/core/Crc32.h"
#include "warden_measure/MeasureFixture.h"

namespace warden_measure {
namespace {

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
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(disk.data()), disk.size());
  Disk(SataDisk(), file);
  Boot();
  ASSERT_EQ(Request(SataFile()), EFI_SUCCESS);
  size_t tables = 0;
  for (const auto &m : service.Measurements()) tables += m.pcr == 5;
  const std::string reason = GetParam().reason;
  if (reason.empty()) {
    EXPECT_EQ(tables, 1u);
    // The table is the first event, logged ahead of the image. Its data is 92 + 8 + 256 = 356
    // bytes, so unused entries are left out.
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

// HeaderSizeTooLarge keeps the old CRC and still expects the size as the reason. In EntryArrayCrc,
// byte 1024 + 200 lies 72 bytes into the second 128-byte entry, outside the header, so the header
// CRC still matches and only the array CRC breaks.
INSTANTIATE_TEST_SUITE_P(
    Tables, GptCheck,
    ::testing::Values(
        GptCase{"Sound", [](Bytes &) {}, ""},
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

}  // namespace
}  // namespace warden_measure
