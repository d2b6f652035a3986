// HOB walking and GUID HOB lookup over lists laid out here, malformed ones
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/Hob.h"

namespace {

constexpr EFI_GUID kGuidA = {0x52885E62, 0x4C4D, 0x9546, {0x2D, 0xBA, 0x2A, 0x84, 0x89, 0xEE, 0xA8, 0xA3}};
constexpr EFI_GUID kGuidB = {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};

// A HOB list in 8-byte aligned memory, built HOB by HOB.
class HobList {
 public:
  // Returns the offset of the HOB added.
  size_t Add(uint16_t type, uint16_t length, const void *body, size_t bodySize) {
    const size_t offset = bytes_.size();
    EFI_HOB_GENERIC_HEADER header = {type, length, 0};
    Append(&header, sizeof(header));
    Append(body, bodySize);
    return offset;
  }
  size_t AddGuid(const EFI_GUID &name, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> body(sizeof(EFI_GUID));
    std::memcpy(body.data(), &name, sizeof(name));
    body.insert(body.end(), data.begin(), data.end());
    const size_t padded = (body.size() + 7) & ~size_t{7};
    body.resize(padded, 0);
    return Add(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(8 + padded), body.data(), body.size());
  }
  size_t AddFv(uint64_t base, uint64_t length) {
    const uint64_t body[2] = {base, length};
    return Add(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME), body, sizeof(body));
  }
  size_t AddEnd() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8, nullptr, 0); }

  void *Start() {
    words_.assign((bytes_.size() + 7) / 8, 0);
    std::memcpy(words_.data(), bytes_.data(), bytes_.size());
    return words_.data();
  }
  const uint8_t *At(size_t offset) const { return reinterpret_cast<const uint8_t *>(words_.data()) + offset; }

 private:
  void Append(const void *data, size_t size) {
    if (size == 0) return;
    const auto *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> words_;
};

class HobTest : public ::testing::Test {
 protected:
  void TearDown() override { gHobList = nullptr; }
  void Use(HobList &list) { gHobList = list.Start(); }
};

TEST_F(HobTest, FindsGuidHobsInOrderWithTheirData) {
  HobList list;
  list.AddFv(0xFF000000, 0x10000);
  list.AddGuid(kGuidB, {9, 9, 9, 9});
  const size_t first = list.AddGuid(kGuidA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  list.AddFv(0xFF800000, 0x20000);
  const size_t second = list.AddGuid(kGuidA, {0xEE});
  list.AddEnd();
  Use(list);

  void *hob = GetFirstGuidHob(&kGuidA);
  ASSERT_EQ(hob, list.At(first));
  EXPECT_EQ(GetGuidHobDataSize(hob), 16u);  // 12 bytes padded to the HOB's 8-byte length
  EXPECT_EQ(GetGuidHobData(hob), list.At(first + sizeof(EFI_HOB_GUID_TYPE)));
  EXPECT_EQ(static_cast<uint8_t *>(GetGuidHobData(hob))[11], 12);

  void *next = GetNextGuidHob(&kGuidA, NextHob(hob));
  ASSERT_EQ(next, list.At(second));
  EXPECT_EQ(static_cast<uint8_t *>(GetGuidHobData(next))[0], 0xEE);
  EXPECT_EQ(GetNextGuidHob(&kGuidA, NextHob(next)), nullptr);

  // At-or-after: a search starting on a matching HOB returns it.
  EXPECT_EQ(GetNextGuidHob(&kGuidA, hob), hob);
}

TEST_F(HobTest, MissingGuidAndMissingListGiveNull) {
  constexpr EFI_GUID absent = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  HobList list;
  list.AddGuid(kGuidA, {1});
  list.AddEnd();
  Use(list);
  EXPECT_EQ(GetFirstGuidHob(&absent), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_FV), nullptr);

  gHobList = nullptr;
  EXPECT_EQ(GetHobList(), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&kGuidA), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_GUID_EXTENSION), nullptr);
  EXPECT_EQ(NextHob(nullptr), nullptr);
}

TEST_F(HobTest, TypeWalkVisitsEveryHobOfTheTypeInOrder) {
  HobList list;
  std::vector<size_t> fvs;
  fvs.push_back(list.AddFv(0x1000, 0x100));
  list.AddGuid(kGuidA, {1, 2});
  fvs.push_back(list.AddFv(0x2000, 0x200));
  fvs.push_back(list.AddFv(0x3000, 0x300));
  list.AddGuid(kGuidB, {});
  list.AddEnd();
  // HOBs after the end marker are not part of the list.
  list.AddFv(0x4000, 0x400);
  Use(list);

  std::vector<const void *> seen;
  for (void *hob = GetFirstHob(EFI_HOB_TYPE_FV); hob != nullptr; hob = GetNextHob(EFI_HOB_TYPE_FV, NextHob(hob))) {
    seen.push_back(hob);
    ASSERT_LE(seen.size(), 8u);
  }
  ASSERT_EQ(seen.size(), fvs.size());
  for (size_t i = 0; i < fvs.size(); ++i) EXPECT_EQ(seen[i], list.At(fvs[i]));
  EXPECT_EQ(static_cast<const EFI_HOB_FIRMWARE_VOLUME *>(seen[2])->BaseAddress, 0x3000u);

  // Stepping HOB by HOB reaches the end marker and stops there.
  size_t count = 0;
  const EFI_HOB_GENERIC_HEADER *hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  for (; hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) ASSERT_LE(++count, 8u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(NextHob(hob), nullptr);
}

// A HOB whose length cannot cover its own header, or is not a multiple of 8
// (every HOB is), ends the list: nothing after it is found and the walk
// terminates without reading a HOB at a misaligned address.
class MalformedLength : public HobTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(MalformedLength, EndsTheWalk) {
  HobList list;
  const size_t before = list.AddGuid(kGuidA, {1});
  const uint8_t filler[8] = {};
  const size_t bad = list.Add(EFI_HOB_TYPE_FV, GetParam(), filler, sizeof(filler));
  list.AddGuid(kGuidB, {2});
  list.AddFv(0x5000, 0x500);
  list.AddEnd();
  Use(list);

  EXPECT_EQ(GetFirstGuidHob(&kGuidA), list.At(before));
  EXPECT_EQ(GetFirstGuidHob(&kGuidB), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_FV), nullptr);
  EXPECT_EQ(NextHob(list.At(bad)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MalformedLength, ::testing::Values(0, 1, 4, 7, 12, 20));

TEST_F(HobTest, GuidHobTooShortForItsNameNeverMatches) {
  // A 16-byte GUID HOB holds only half a name; the other half would be read
  // from the FV HOB after it (type 5, length 24, reserved 0).
  constexpr EFI_GUID straddling = {0x01020304, 0x0506, 0x0708, {0x05, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00}};
  HobList list;
  const size_t shortHob = list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 16, &straddling, 8);
  list.AddFv(0x6000, 0x600);
  const size_t good = list.AddGuid(straddling, {3});
  list.AddEnd();
  Use(list);

  EXPECT_EQ(GetFirstGuidHob(&straddling), list.At(good));
  EXPECT_EQ(GetGuidHobDataSize(list.At(shortHob)), 0u);
}

}  // namespace
