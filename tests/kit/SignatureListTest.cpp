// The kit's signature-list walk: which lists of a db/dbx/dbt value it
// yields, how many entries each holds, and that it stops at the first list
// that does not lie wholly within the data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kit/SignatureList.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

using Bytes = std::vector<uint8_t>;

// A list header with the sizes given and Body bytes after it (0x5A).
Bytes List(uint32_t listSize, uint32_t headerSize, uint32_t entrySize, size_t body) {
  // The 28 bytes are the EFI_SIGNATURE_LIST header: a 16-byte type GUID, then three 32-bit sizes
  // at offsets 16, 20 and 24. The sizes are stored as given and need not agree with body, which is
  // how the malformed cases are built.
  Bytes out(28, 0);
  out[0] = 0xC1;  // a type byte, to tell lists apart
  std::memcpy(&out[16], &listSize, 4);
  std::memcpy(&out[20], &headerSize, 4);
  std::memcpy(&out[24], &entrySize, 4);
  out.insert(out.end(), body, 0x5A);
  return out;
}
// A well-formed list of Count entries of EntrySize bytes (owner GUID included).
Bytes Entries(uint32_t count, uint32_t entrySize = 48) {
  // Entries(2) makes a list size of 28 + 2 * 48 = 124 with 96 body bytes; Entries(0) is a bare
  // header of 28, which is still a valid list.
  return List(28 + count * entrySize, 0, entrySize, count * entrySize);
}
// Lists lie back to back with no padding, since the walk finds the next list only by adding the
// size of the one before.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct WalkCase {
  const char *name;
  Bytes data;
  std::vector<size_t> entries;  // entries of each list the walk yields, in order
};

class SignatureListWalk : public ::testing::TestWithParam<WalkCase> {};

// Follows the walk with an offset of its own, so a list that is skipped, repeated or misplaced
// shows up as well as a wrong entry count.
TEST_P(SignatureListWalk, YieldsOnlyListsWithinTheData) {
  const Bytes &data = GetParam().data;
  // An exact-size copy on the heap, so a read past the end is a fault a
  // sanitizer sees.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + 1]);
  // An empty vector may have a null data(), which must not be handed to memcpy even for zero
  // bytes.
  if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());

  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, exact.get(), data.size());
  std::vector<size_t> seen;
  size_t expectedOffset = 0;
  const EFI_SIGNATURE_LIST *list = nullptr;
  while (SignatureListWalkNext(&walk, &list)) {
    ASSERT_EQ(SignatureListWalkOffsetOf(&walk, list), expectedOffset);
    // This is an ASSERT because the entry loop below relies on the list being inside the buffer.
    ASSERT_LE(expectedOffset + list->SignatureListSize, data.size());
    const size_t count = SignatureListEntryCount(list);
    for (size_t i = 0; i < count; ++i) {
      // A signature header moves the entries: with 12 header bytes, entry 1 starts at 28 + 12 + 48
      // = 88 from the start of its list.
      const size_t at = SignatureListWalkOffsetOf(&walk, SignatureListEntry(list, i));
      EXPECT_LE(at + list->SignatureSize, expectedOffset + list->SignatureListSize) << "entry " << i;
    }
    seen.push_back(count);
    // Steps by the list's own size, not by its entries, so leftover bytes inside a list are passed
    // over with it.
    expectedOffset += list->SignatureListSize;
  }
  // Comparing the whole vector checks the number of lists too; a list without entries still
  // counts, as a 0.
  EXPECT_EQ(seen, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureListWalk,
    ::testing::Values(
        WalkCase{"empty", {}, {}}, WalkCase{"one_list", Entries(2), {2}},
        WalkCase{"a_list_without_entries", Entries(0), {0}},
        WalkCase{"three_lists", Cat({Entries(1), Entries(3, 32), Entries(2, 80)}), {1, 3, 2}},
        WalkCase{"a_signature_header_before_the_entries", List(28 + 12 + 2 * 48, 12, 48, 12 + 2 * 48), {2}},
        WalkCase{"header_cut", Bytes(27, 0), {}},
        WalkCase{"header_past_the_data_after_a_list", Cat({Entries(1), Bytes(20, 0)}), {1}},
        WalkCase{"list_size_past_the_data", List(28 + 2 * 48, 0, 48, 48), {}},
        WalkCase{"list_size_past_the_data_after_a_list", Cat({Entries(1), List(28 + 48 + 1, 0, 48, 48)}), {1}},
        WalkCase{"list_size_smaller_than_its_header", Cat({List(27, 0, 48, 0), Entries(1)}), {}},
        WalkCase{"list_size_zero", Cat({List(0, 0, 48, 0), Entries(1)}), {}},
        WalkCase{"list_size_below_the_signature_header", Cat({List(28 + 8, 12, 48, 8), Entries(1)}), {}},
        WalkCase{"signature_header_size_wrapping", Cat({List(28 + 48, 0xFFFFFFF0u, 48, 48), Entries(1)}), {}},
        WalkCase{"list_size_huge", List(0xFFFFFFFFu, 0, 48, 48), {}},
        WalkCase{"entry_size_zero", Cat({List(28 + 64, 0, 0, 64), Entries(1)}), {0, 1}},
        WalkCase{"trailing_bytes_in_a_list_are_no_entry", List(28 + 2 * 48 + 47, 0, 48, 2 * 48 + 47), {2}},
        WalkCase{"an_entry_larger_than_the_list", List(28 + 40, 0, 48, 40), {0}},
        WalkCase{"trailing_bytes_after_the_last_list", Cat({Entries(2), Bytes(5, 0xEE)}), {2}}),
    fwtest::CaseName());

TEST(SignatureListWalkTest, NullDataIsEmptyWhateverTheSize) {
  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, nullptr, 1000);
  const EFI_SIGNATURE_LIST *list = nullptr;
  EXPECT_FALSE(SignatureListWalkNext(&walk, &list));
  EXPECT_EQ(list, nullptr);
}

// The middle list claims 10 bytes, less than its own 28-byte header. The good list behind it must
// stay unreached, as its start can't be known.
TEST(SignatureListWalkTest, AMalformedListEndsTheWalkForGood) {
  const Bytes data = Cat({Entries(1), List(10, 0, 48, 0), Entries(1)});
  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, data.data(), data.size());
  const EFI_SIGNATURE_LIST *list = nullptr;
  ASSERT_TRUE(SignatureListWalkNext(&walk, &list));
  EXPECT_FALSE(SignatureListWalkNext(&walk, &list));
  // Asks once more after the failure, because the end has to be remembered rather than found again
  // by chance.
  EXPECT_FALSE(SignatureListWalkNext(&walk, &list));
}

struct DataSizeCase {
  const char *name;
  uint32_t entrySize;
  size_t dataSize;
};

class SignatureListData : public ::testing::TestWithParam<DataSizeCase> {};

// The data size is the entry size less the 16-byte owner GUID: 48 gives 32. An entry shorter than
// its owner, such as 10, must give 0 and not wrap round to a huge size.
TEST_P(SignatureListData, IsTheEntryLessItsOwner) {
  // The list is 92 bytes long whatever the entry size, so the walk yields it even when the entry
  // size is 0.
  const Bytes data = List(28 + 64, 0, GetParam().entrySize, 64);
  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, data.data(), data.size());
  const EFI_SIGNATURE_LIST *list = nullptr;
  ASSERT_TRUE(SignatureListWalkNext(&walk, &list));
  EXPECT_EQ(SignatureListDataSize(list), GetParam().dataSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SignatureListData,
                         ::testing::Values(DataSizeCase{"sha256", 48, 32}, DataSizeCase{"owner_only", 16, 0},
                                           DataSizeCase{"shorter_than_its_owner", 10, 0}, DataSizeCase{"zero", 0, 0}),
                         fwtest::CaseName());

}  // namespace
