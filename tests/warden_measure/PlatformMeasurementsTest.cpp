// What the platform's firmware measures itself: the Secure Boot policy at
// start, the separators at ready-to-boot, and the db entry the verified-cert
// table names, each event's data laid out here by hand from the TCG PC
// Client profile and its digests taken here with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "board/VerifiedCertLocation.h"
#include "platform/core/Platform.h"
#include "platform/measure/MeasuredBoot.h"
#include "platform/measure/MeasurementService.h"
#include "platform/measure/PlatformMeasurements.h"
#include "support/CaseName.h"
#include "warden_measure/MeasureFixture.h"

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace warden_measure {
namespace {

using platform::dxe::LoggedEvent;

Bytes Sha(const EVP_MD *md, const Bytes &data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

Bytes GuidBytes(const EFI_GUID &g) {
  const auto *p = reinterpret_cast<const uint8_t *>(&g);
  return Bytes(p, p + sizeof g);
}

// UEFI_VARIABLE_DATA, field by field.
Bytes VariableData(const EFI_GUID &vendor, const std::string &name, const Bytes &data) {
  Bytes out = GuidBytes(vendor);
  for (uint64_t v : {static_cast<uint64_t>(name.size()), static_cast<uint64_t>(data.size())})
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class PlatformMeasure : public testing::Test {
 protected:
  PlatformMeasure() : tpm(platform::dxe::MakeModelTpm()), service(p, *tpm), firmware(p, service) {}

  void Put(const std::u16string &name, const EFI_GUID &vendor, const Bytes &data) {
    p.Vars().Put(name, vendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, data);
  }
  // The event's data and both digests of it, as the profile has them.
  static void ExpectEvent(const LoggedEvent &e, unsigned pcr, uint32_t type, const Bytes &data) {
    EXPECT_EQ(e.pcr, pcr);
    EXPECT_EQ(e.type, type);
    EXPECT_EQ(e.data, data);
    EXPECT_EQ(Bytes(e.sha256.begin(), e.sha256.end()), Sha(EVP_sha256(), data));
    EXPECT_EQ(Bytes(e.sha384.begin(), e.sha384.end()), Sha(EVP_sha384(), data));
  }
  Bytes Pcr256(unsigned pcr) {
    platform::dxe::PcrValue v;
    EXPECT_TRUE(tpm->Read(pcr, &v));
    return Bytes(v.sha256.begin(), v.sha256.end());
  }
  static Bytes Replay(const std::vector<Bytes> &data) {
    Bytes pcr(32, 0);
    for (const Bytes &d : data) {
      Bytes in = pcr;
      const Bytes digest = Sha(EVP_sha256(), d);
      in.insert(in.end(), digest.begin(), digest.end());
      pcr = Sha(EVP_sha256(), in);
    }
    return pcr;
  }

  platform::Platform p;
  std::unique_ptr<platform::dxe::Tpm> tpm;
  platform::dxe::MeasurementServiceModel service;
  platform::dxe::PlatformMeasurements firmware;
};

struct PolicyCase {
  const char *name;
  bool secureBoot, pk, kek, db, dbx, dbt;
};

class PolicyAtStart : public PlatformMeasure, public testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyAtStart, EachVariableInOrderWithItsDataOrNone) {
  const PolicyCase &c = GetParam();
  struct Variable {
    const char *name;
    std::u16string wide;
    const EFI_GUID &vendor;
    bool present;
    Bytes data;
  };
  const std::vector<Variable> all = {
      {"SecureBoot", u"SecureBoot", gEfiGlobalVariableGuid, c.secureBoot, {1}},
      {"PK", u"PK", gEfiGlobalVariableGuid, c.pk, Text("platform key lists")},
      {"KEK", u"KEK", gEfiGlobalVariableGuid, c.kek, Text("key exchange key lists")},
      {"db", u"db", gEfiImageSecurityDatabaseGuid, c.db, Text("allowed lists")},
      {"dbx", u"dbx", gEfiImageSecurityDatabaseGuid, c.dbx, Text("forbidden lists")},
      {"dbt", u"dbt", gEfiImageSecurityDatabaseGuid, c.dbt, Text("time-stamp lists")},
  };
  // Look-alikes that are not the policy: another vendor, another name.
  Put(u"db", gEfiGlobalVariableGuid, Text("not the image security database"));
  Put(u"dbr", gEfiImageSecurityDatabaseGuid, Text("recovery"));
  for (const Variable &v : all)
    if (v.present) Put(v.wide, v.vendor, v.data);
  firmware.AtStart();
  firmware.AtStart();  // once only

  std::vector<Bytes> expected;
  for (const Variable &v : all) {
    if (std::string(v.name) == "dbt" && !v.present) continue;  // dbt only when there is one
    expected.push_back(VariableData(v.vendor, v.name, v.present ? v.data : Bytes{}));
  }
  const auto &events = service.Log().Events();
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ExpectEvent(events[i], 7, platform::dxe::EV_EFI_VARIABLE_DRIVER_CONFIG, expected[i]);
  EXPECT_EQ(Pcr256(7), Replay(expected));
  EXPECT_EQ(service.Measurements()[0].name, c.secureBoot ? "SecureBoot" : "SecureBoot (absent)");
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyAtStart,
                         testing::Values(PolicyCase{"all_with_dbt", true, true, true, true, true, true},
                                         PolicyCase{"none", false, false, false, false, false, false},
                                         PolicyCase{"setup_mode_without_pk", true, false, true, true, true, false},
                                         PolicyCase{"db_only", false, false, false, true, false, false}),
                         fwtest::CaseName());

TEST_F(PlatformMeasure, ReadyToBootSeparatesPcrs0To7Once) {
  firmware.AtReadyToBoot();
  firmware.AtReadyToBoot();
  const auto &events = service.Log().Events();
  ASSERT_EQ(events.size(), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    ExpectEvent(events[i], i, 0x00000004, Bytes(4, 0));
    EXPECT_EQ(Pcr256(i), Replay({Bytes(4, 0)})) << "PCR " << i;
  }
  EXPECT_EQ(Pcr256(8), Bytes(32, 0));
}

// A db of two lists: one of 20-byte entries (two of them), one of 30-byte
// entries (one); owners first. The certificates are stand-ins: the platform
// measures the entry, it does not read it.
struct Db {
  Bytes bytes;
  Bytes a1, a2, b1;  // EFI_SIGNATURE_DATA
};

Bytes List(const std::vector<Bytes> &entries) {
  Bytes out = GuidBytes(gEfiCertX509Guid);
  const auto size = static_cast<uint32_t>(entries[0].size());
  for (uint32_t v : {static_cast<uint32_t>(28 + size * entries.size()), 0u, size})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (const Bytes &e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

Db MakeDb() {
  Db db;
  const Bytes owner = GuidBytes(test_support::TestGuid(5));
  const auto entry = [&](uint8_t fill, size_t size) {
    Bytes e = owner;
    e.insert(e.end(), size, fill);
    return e;
  };
  db.a1 = entry(0xA1, 20), db.a2 = entry(0xA2, 20), db.b1 = entry(0xB1, 30);
  db.bytes = List({db.a1, db.a2});
  const Bytes second = List({db.b1});
  db.bytes.insert(db.bytes.end(), second.begin(), second.end());
  return db;
}

struct AuthorityCase {
  const char *name;
  uint32_t offset, size;
  bool haveDb;
  int entry;          // 0 a1, 1 a2, 2 b1; -1 none measured
  const char *noted;  // in the note when nothing is measured
};

class AuthorityOfTheTable : public PlatformMeasure, public testing::WithParamInterface<AuthorityCase> {};

TEST_P(AuthorityOfTheTable, IsTheEntryWardenNamesOrANote) {
  const AuthorityCase &c = GetParam();
  const Db db = MakeDb();
  if (c.haveDb) Put(u"db", gEfiImageSecurityDatabaseGuid, db.bytes);
  VERIFIED_CERT_LOCATION location{c.offset, c.size};
  ASSERT_EQ(p.InstallConfigurationTable(gVerifiedCertLocationGuid, &location), EFI_SUCCESS);
  firmware.AfterVerification();
  firmware.AfterVerification();  // the same table again: nothing more
  const auto &events = service.Log().Events();
  if (c.entry < 0) {
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(service.Notes().size(), 1u);
    EXPECT_NE(service.Notes()[0].find(c.noted), std::string::npos) << service.Notes()[0];
    return;
  }
  const Bytes &entry = c.entry == 0 ? db.a1 : c.entry == 1 ? db.a2 : db.b1;
  ASSERT_EQ(events.size(), 1u);
  ExpectEvent(events[0], 7, 0x800000E0, VariableData(gEfiImageSecurityDatabaseGuid, "db", entry));
  EXPECT_TRUE(service.Notes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorityOfTheTable,
    testing::Values(AuthorityCase{"first_entry", 28, 36, true, 0, ""},
                    AuthorityCase{"second_entry_of_a_list", 64, 36, true, 1, ""},
                    AuthorityCase{"entry_of_the_second_list", 128, 46, true, 2, ""},
                    AuthorityCase{"offset_inside_an_entry", 30, 36, true, -1, "no entry of db starts there"},
                    AuthorityCase{"offset_of_a_list_header", 100, 46, true, -1, "no entry of db starts there"},
                    AuthorityCase{"size_not_its_lists", 28, 46, true, -1, "its list's entries are 36 bytes, not 46"},
                    AuthorityCase{"past_the_end", 4000, 36, true, -1, "no entry of db starts there"},
                    AuthorityCase{"no_db", 28, 36, false, -1, "there is no db"}),
    fwtest::CaseName());

TEST_F(PlatformMeasure, WithoutTheTableNoAuthorityIsMeasured) {
  Put(u"db", gEfiImageSecurityDatabaseGuid, MakeDb().bytes);
  firmware.AfterVerification();
  EXPECT_TRUE(service.Log().Events().empty());
  EXPECT_TRUE(service.Notes().empty());
}

TEST_F(PlatformMeasure, EachDistinctEntryIsMeasuredOnceWhereverItLies) {
  Db db = MakeDb();
  // The first list's first entry again, at the end in a list of its own.
  const Bytes copy = List({db.a1});
  db.bytes.insert(db.bytes.end(), copy.begin(), copy.end());
  Put(u"db", gEfiImageSecurityDatabaseGuid, db.bytes);
  VERIFIED_CERT_LOCATION location{28, 36};
  ASSERT_EQ(p.InstallConfigurationTable(gVerifiedCertLocationGuid, &location), EFI_SUCCESS);
  firmware.AfterVerification();
  location = {128, 46};  // Warden overwrites the table in place
  firmware.AfterVerification();
  location = {174 + 28, 36};  // the copy of a1
  firmware.AfterVerification();
  location = {64, 36};
  firmware.AfterVerification();
  const auto &events = service.Log().Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].data, VariableData(gEfiImageSecurityDatabaseGuid, "db", db.a1));
  EXPECT_EQ(events[1].data, VariableData(gEfiImageSecurityDatabaseGuid, "db", db.b1));
  EXPECT_EQ(events[2].data, VariableData(gEfiImageSecurityDatabaseGuid, "db", db.a2));
}

TEST_F(PlatformMeasure, AnOffsetThatNamesNoEntryIsNotedOnce) {
  Put(u"db", gEfiImageSecurityDatabaseGuid, MakeDb().bytes);
  VERIFIED_CERT_LOCATION location{30, 36};
  ASSERT_EQ(p.InstallConfigurationTable(gVerifiedCertLocationGuid, &location), EFI_SUCCESS);
  for (int i = 0; i < 3; ++i) firmware.AfterVerification();
  EXPECT_EQ(service.Notes().size(), 1u);
}

// On a MeasuredBoot the authority is measured at each image's measurement,
// before the image's own event.
TEST(MeasuredBootAuthority, ComesBeforeTheImageItVouchesFor) {
  platform::Platform p;
  platform::dxe::MeasuredBoot measured(p, platform::dxe::TpmChoice::Model);
  ASSERT_EQ(measured.Service().Install(), EFI_SUCCESS);
  const Db db = MakeDb();
  p.Vars().Put(u"db", gEfiImageSecurityDatabaseGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, db.bytes);
  VERIFIED_CERT_LOCATION location{64, 36};
  ASSERT_EQ(p.InstallConfigurationTable(gVerifiedCertLocationGuid, &location), EFI_SUCCESS);
  void *interface = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gMeasurementServiceProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto *protocol = static_cast<MEASUREMENT_SERVICE_PROTOCOL *>(interface);
  const Bytes image = Application();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(protocol->MeasurePeImage(0, image.data(), image.size(), 0, 10, nullptr, nullptr), EFI_SUCCESS);
  const auto &events = measured.Service().Log().Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, platform::dxe::EV_EFI_VARIABLE_AUTHORITY);
  EXPECT_EQ(events[0].data, VariableData(gEfiImageSecurityDatabaseGuid, "db", db.a2));
  EXPECT_EQ(events[1].type, platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION);
  EXPECT_EQ(events[2].type, platform::dxe::EV_EFI_BOOT_SERVICES_APPLICATION);
}

}  // namespace
}  // namespace warden_measure
