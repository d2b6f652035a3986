// The image execution information table as the verification fills it: a
// record is left out only when one with the same name (terminator included)
// and the same first signature entry (owner and data) already sits where the
// new record's sizes put it; a certificate list yields a record for each
// whole entry that lies inside the buffer it came in.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "support/CaseName.h"
#include "support/DevicePathBuilder.h"
#include "warden/verify/ExecutionInfo.h"
#include "warden_units/VerifyUnits.h"

namespace warden_units {
namespace {

using test_support::DevicePathBuilder;
using warden_verify::ListData;

// Paths of 8 and 10 bytes: a 4- or 6-byte node and End Entire.
const Bytes kPath8 = DevicePathBuilder().Raw({0x01, 0x05, 4, 0}).End();
const Bytes kOtherPath8 = DevicePathBuilder().Raw({0x01, 0x06, 4, 0}).End();
const Bytes kPath10 = DevicePathBuilder().Raw({0x01, 0x05, 6, 0, 0xAA, 0xBB}).End();

Bytes List(const EFI_GUID &type, const Bytes &data, uint8_t ownerByte = 0) {
  Bytes list = SignatureList(type, {data});
  if (ownerByte != 0) list[28] = ownerByte;
  return list;
}

struct Submission {
  uint32_t action;
  const char16_t *name;  // none when null
  Bytes path;
  Bytes list;  // none when empty
};

void Submit(const Submission &s) {
  RecordImageExecution(s.action, reinterpret_cast<const CHAR16 *>(s.name),
                       reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(s.path.data()),
                       s.list.empty() ? nullptr : reinterpret_cast<const EFI_SIGNATURE_LIST *>(s.list.data()),
                       s.list.size());
}

struct DuplicateCase {
  const char *name;
  Submission first;
  Submission second;
  size_t records;
};
void PrintTo(const DuplicateCase &c, std::ostream *os) { *os << c.name; }

class DuplicateRecords : public VerifyUnitTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateRecords, AreTheSameNameWithTheSameFirstEntry) {
  const DuplicateCase &c = GetParam();
  Submit(c.first);
  Submit(c.second);
  const auto records = Records();
  ASSERT_EQ(records.size(), c.records);
  EXPECT_EQ(records[0].action, c.first.action);
  EXPECT_EQ(records[0].path, c.first.path);
  EXPECT_EQ(records[0].signature, c.first.list);
  if (c.records == 2) {
    EXPECT_EQ(records[1].action, c.second.action);
    EXPECT_EQ(records[1].name, std::u16string(c.second.name ? c.second.name : u""));
    EXPECT_EQ(records[1].signature, c.second.list);
  }
}

const Bytes kX509 = List(gEfiCertX509Guid, Label("certificate"));

INSTANTIATE_TEST_SUITE_P(
    Pairs, DuplicateRecords,
    ::testing::Values(
        DuplicateCase{"same_name_and_list", {1, u"app", kPath8, kX509}, {1, u"app", kPath8, kX509}, 1},
        // Neither the action nor the path is compared.
        DuplicateCase{"another_action_and_path", {1, u"app", kPath8, kX509}, {9, u"app", kOtherPath8, kX509}, 1},
        // "AB" is "ABC" up to its terminator; with the path two bytes longer
        // the same list sits where the new record's sizes look for it.
        DuplicateCase{"name_a_prefix_of_the_recorded_one", {1, u"ABC", kPath8, kX509}, {1, u"AB", kPath10, kX509}, 2},
        DuplicateCase{"same_owner_other_data",
                      {1, u"app", kPath8, List(gEfiCertSha256Guid, Bytes(32, 0xAA))},
                      {1, u"app", kPath8, List(gEfiCertSha256Guid, Bytes(32, 0xBB))},
                      2},
        DuplicateCase{"same_data_other_owner",
                      {1, u"app", kPath8, List(gEfiCertSha256Guid, Bytes(32, 0xAA))},
                      {1, u"app", kPath8, List(gEfiCertSha256Guid, Bytes(32, 0xAA), 0x5A)},
                      2},
        DuplicateCase{"same_data_other_type",
                      {1, u"app", kPath8, List(gEfiCertSha256Guid, Bytes(32, 0xAA))},
                      {1, u"app", kPath8, List(gEfiCertX509Guid, Bytes(32, 0xAA))},
                      2},
        DuplicateCase{"longer_data_with_the_same_start",
                      {1, u"app", kPath8, List(gEfiCertX509Guid, Label("abcd"))},
                      {1, u"app", kPath8, List(gEfiCertX509Guid, Label("abcdef"))},
                      2},
        DuplicateCase{"without_names", {1, nullptr, kPath8, kX509}, {1, nullptr, kPath8, kX509}, 2},
        DuplicateCase{"without_lists", {0, u"app", kPath8, {}}, {0, u"app", kPath8, {}}, 2}),
    fwtest::CaseName());

// ---- Certificate lists from the signature service ----

struct ListCase {
  const char *name;
  uint8_t count;
  size_t size;  // of the buffer handed over; three whole entries lie in memory
  size_t records;
};
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class CertificateListRecords : public VerifyUnitTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CertificateListRecords, AreTheWholeEntriesInsideTheBuffer) {
  const ListCase &c = GetParam();
  const std::vector<Bytes> certificates = {Label("first-cert"), Label("second-cert"), Label("third-cert")};
  Bytes buffer(1 + 12 * certificates.size());
  buffer[0] = c.count;
  for (size_t i = 0; i < certificates.size(); ++i) {
    const uint32_t size = static_cast<uint32_t>(certificates[i].size());
    const uint64_t address = reinterpret_cast<uint64_t>(certificates[i].data());
    std::memcpy(&buffer[1 + 12 * i], &size, 4);
    std::memcpy(&buffer[5 + 12 * i], &address, 8);
  }
  RecordCertificateList(buffer.data(), c.size, 10, u"app",
                        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()));
  const auto records = Records();
  ASSERT_EQ(records.size(), c.records);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].action, 10u);
    EXPECT_EQ(ListData(records[i]), certificates[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, CertificateListRecords,
                         ::testing::Values(ListCase{"two_entries_ending_at_the_end", 2, 25, 2},
                                           ListCase{"count_three_room_for_two", 3, 25, 2},
                                           ListCase{"second_entry_a_byte_short", 2, 24, 1},
                                           ListCase{"three_entries", 3, 37, 3}, ListCase{"count_zero", 0, 37, 0},
                                           ListCase{"count_alone", 3, 1, 0}),
                         fwtest::CaseName());

}  // namespace
}  // namespace warden_units
