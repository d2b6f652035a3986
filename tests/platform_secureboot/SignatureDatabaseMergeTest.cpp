// A database after a write: appended entries joined to their lists, those
// already there dropped, the update's order kept; a replacement's changes.
#include <gtest/gtest.h>

#include "TestPki.h"
#include "platform/secureboot/SignatureDatabaseMerge.h"
#include "support/CaseName.h"

namespace platform_secureboot {
namespace {

using platform::dxe::ApplyDatabaseWrite;
using platform::dxe::DatabaseEntry;

constexpr EFI_GUID kOwnerA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kOwnerB = {0x77777777, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Sha256(std::initializer_list<uint8_t> fills, const EFI_GUID &owner = kOwnerA) {
  std::vector<Bytes> data;
  for (uint8_t f : fills) data.push_back(Hash32(f));
  return SignatureList(gEfiCertSha256Guid, data, owner);
}

Bytes Sha384(std::initializer_list<uint8_t> fills) {
  std::vector<Bytes> data;
  for (uint8_t f : fills) data.push_back(Bytes(48, f));
  return SignatureList(gEfiCertSha384Guid, data, kOwnerA);
}

Bytes X509(const Signer &s) { return SignatureList(gEfiCertX509Guid, {s.Der()}, kOwnerA); }

// list, entry and the first data byte of each entry: enough to tell them apart.
struct Place {
  size_t list, entry;
  uint8_t first;
  bool operator==(const Place &) const = default;
};
std::vector<Place> Places(const std::vector<DatabaseEntry> &entries) {
  std::vector<Place> out;
  for (const DatabaseEntry &e : entries) out.push_back({e.list, e.entry, e.bytes[16]});
  return out;
}

struct Case {
  const char *name;
  Bytes current, update;
  bool append;
  Bytes value;
  std::vector<Place> added, alreadyThere, removed;
};

class DatabaseWrite : public ::testing::TestWithParam<Case> {};

TEST_P(DatabaseWrite, HoldsWhatTheFirmwareHoldsAfterIt) {
  const Case &c = GetParam();
  const auto change = ApplyDatabaseWrite(c.current, c.update, c.append);
  EXPECT_EQ(change.value, c.value);
  EXPECT_EQ(Places(change.added), c.added);
  EXPECT_EQ(Places(change.alreadyThere), c.alreadyThere);
  EXPECT_EQ(Places(change.removed), c.removed);
  platform::dxe::ParseSignatureLists(change.value);  // well formed: throws otherwise
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseWrite,
    ::testing::Values(
        Case{"NewHashJoinsItsList", Sha256({1, 2}), Sha256({3}), true, Sha256({1, 2, 3}), {{0, 2, 3}}, {}, {}},
        Case{"AHashAlreadyThereIsNotAddedAgain",
             Sha256({1, 2}),
             Sha256({2, 3}),
             true,
             Sha256({1, 2, 3}),
             {{0, 2, 3}},
             {{0, 0, 2}},
             {}},
        Case{"EverythingAlreadyThereChangesNothing",
             Sha256({1, 2}),
             Sha256({2, 1}),
             true,
             Sha256({1, 2}),
             {},
             {{0, 0, 2}, {0, 1, 1}},
             {}},
        Case{"ANewTypeOpensAListAtTheEnd",
             Sha256({1}),
             Sha384({9}),
             true,
             Join({Sha256({1}), Sha384({9})}),
             {{1, 0, 9}},
             {},
             {}},
        Case{"EntriesJoinTheFirstListOfTheirType",
             Join({Sha256({1}), Sha384({9}), Sha256({2})}),
             Sha256({3, 4}),
             true,
             Join({Sha256({1, 3, 4}), Sha384({9}), Sha256({2})}),
             {{0, 1, 3}, {0, 2, 4}},
             {},
             {}},
        Case{"TheUpdatesOrderIsKept",
             Sha256({1}),
             Join({Sha384({9}), Sha256({5, 1, 4})}),
             true,
             Join({Sha256({1, 5, 4}), Sha384({9})}),
             {{1, 0, 9}, {0, 1, 5}, {0, 2, 4}},
             {{1, 1, 1}},
             {}},
        Case{"ARepeatWithinTheUpdateIsAddedOnce",
             {},
             Join({Sha256({7}), Sha256({7})}),
             true,
             Sha256({7}),
             {{0, 0, 7}},
             {{1, 0, 7}},
             {}},
        Case{"AppendingToNothing", {}, Sha256({1, 2}), true, Sha256({1, 2}), {{0, 0, 1}, {0, 1, 2}}, {}, {}},
        Case{"AppendingNothing", Sha256({1}), {}, true, Sha256({1}), {}, {}, {}},
        Case{"ReplacementIsTheUpdate",
             Sha256({1, 2}),
             Sha256({2, 3}),
             false,
             Sha256({2, 3}),
             {{0, 1, 3}},
             {{0, 0, 2}},
             {{0, 0, 1}}},
        Case{"ReplacementByNothing", Sha256({1}), {}, false, {}, {}, {}, {{0, 0, 1}}}),
    fwtest::CaseName());

// The owner GUID is part of the entry: the same hash of another owner is added.
TEST(DatabaseWrite, AnotherOwnerIsAnotherEntryInTheSameList) {
  const auto change = ApplyDatabaseWrite(Sha256({1}), Sha256({1}, kOwnerB), true);
  ASSERT_EQ(change.added.size(), 1u);
  EXPECT_EQ(change.added[0].list, 0u);
  EXPECT_EQ(change.added[0].entry, 1u);
  const auto lists = platform::dxe::ParseSignatureLists(change.value);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].entries.size(), 2u);
}

TEST(DatabaseWrite, ListsOfAnotherHeaderOrEntrySizeAreNotJoined) {
  const Signer a = Signer::Make("merge-a");
  const Signer b = Signer::Make("merge-bb-longer-name");
  const Bytes withHeader = SignatureList(gEfiCertSha256Guid, {Hash32(5)}, kOwnerA, Bytes(4, 0xEE));
  const auto change = ApplyDatabaseWrite(Join({Sha256({1}), X509(a)}), Join({withHeader, X509(b)}), true);
  // The certificates differ in size, so their entries do too.
  ASSERT_NE(a.Der().size(), b.Der().size());
  EXPECT_EQ(change.value, Join({Sha256({1}), X509(a), withHeader, X509(b)}));
  EXPECT_EQ(Places(change.added), (std::vector<Place>{{2, 0, 5}, {3, 0, b.Der()[0]}}));
}

}  // namespace
}  // namespace platform_secureboot
