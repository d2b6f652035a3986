// Secure Boot database files as efitools, openssl and efivarfs write them,
// and malformed ones refused whole with the offset of the fault.
#include <gtest/gtest.h>

#include <cstring>

#include "Peers.h"
#include "platform/core/Variables.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

using fwtest::PrintTo;

using platform::dxe::DatabaseFileKind;
using platform::dxe::ReadDatabaseFile;
using platform::dxe::SecureBootFileError;

constexpr const char *kOwner = "11111111-2222-3333-4444-555555555555";

// cert-to-efi-sig-list of the signer's certificate.
Bytes CertList(const std::string &name) {
  const std::string out = Path(name + ".esl");
  RunTool(std::string("cert-to-efi-sig-list -g ") + kOwner + " " + SelfSigned(name).cert + " " + out);
  return ReadFile(out);
}

TEST(SecureBootFiles, CertToEfiSigListLoadsAsOneX509List) {
  const Bytes esl = CertList("alpha");
  ASSERT_FALSE(esl.empty());
  const auto file = ReadDatabaseFile(esl);
  EXPECT_EQ(file.kind, DatabaseFileKind::SignatureLists);
  EXPECT_EQ(file.lists, esl);
  const auto lists = platform::dxe::ParseSignatureLists(file.lists);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].type == gEfiCertX509Guid);
  EXPECT_EQ(lists[0].entries.size(), 1u);
}

TEST(SecureBootFiles, ConcatenatedListsLoadInOrder) {
  Bytes both = CertList("alpha");
  const Bytes beta = CertList("beta");
  both.insert(both.end(), beta.begin(), beta.end());
  const auto lists = platform::dxe::ParseSignatureLists(ReadDatabaseFile(both).lists);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].offset, CertList("alpha").size());
}

TEST(SecureBootFiles, HashToEfiSigListLoadsAsSha256) {
  const std::string out = Path("hash.esl");
  ASSERT_EQ(RunTool("hash-to-efi-sig-list " + SelfSigned("alpha").der + " " + out), 0);
  const auto file = ReadDatabaseFile(ReadFile(out));
  EXPECT_EQ(file.kind, DatabaseFileKind::SignatureLists);
  const auto lists = platform::dxe::ParseSignatureLists(file.lists);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].type == gEfiCertSha256Guid);
  EXPECT_EQ(lists[0].signatureSize, 48u);
}

TEST(SecureBootFiles, SignEfiSigListAuthLoadsWithoutItsHeader) {
  const Bytes esl = CertList("alpha");
  const std::string auth = Path("db.auth");
  ASSERT_EQ(RunTool("sign-efi-sig-list -g " + std::string(kOwner) + " -k " + SelfSigned("kek").key + " -c " +
                    SelfSigned("kek").cert + " db " + Path("alpha.esl") + " " + auth),
            0);
  const auto file = ReadDatabaseFile(ReadFile(auth));
  EXPECT_EQ(file.kind, DatabaseFileKind::Authenticated);
  EXPECT_EQ(file.lists, esl);
}

TEST(SecureBootFiles, EfivarfsFileLoadsAfterItsAttributes) {
  const Bytes esl = CertList("alpha");
  Bytes var = {0x27, 0, 0, 0};
  var.insert(var.end(), esl.begin(), esl.end());
  const auto file = ReadDatabaseFile(var);
  EXPECT_EQ(file.kind, DatabaseFileKind::Efivarfs);
  EXPECT_EQ(file.attributes, 0x27u);
  EXPECT_EQ(file.lists, esl);
}

TEST(SecureBootFiles, DerAndPemCertificatesAreWrappedAsEfitoolsWouldButWithoutOwner) {
  const Bytes esl = CertList("alpha");
  Bytes expected = esl;
  std::memset(expected.data() + 28, 0, 16);  // our owner GUID is zero
  const auto der = ReadDatabaseFile(ReadFile(SelfSigned("alpha").der));
  EXPECT_EQ(der.kind, DatabaseFileKind::DerCertificate);
  EXPECT_EQ(der.lists, expected);
  const auto pem = ReadDatabaseFile(ReadFile(SelfSigned("alpha").cert));
  EXPECT_EQ(pem.kind, DatabaseFileKind::PemCertificate);
  EXPECT_EQ(pem.lists, expected);
}

TEST(SecureBootFiles, APemFileOfTwoCertificatesGivesTwoLists) {
  Bytes pem = ReadFile(SelfSigned("alpha").cert);
  const Bytes beta = ReadFile(SelfSigned("beta").cert);
  pem.insert(pem.end(), beta.begin(), beta.end());
  EXPECT_EQ(platform::dxe::ParseSignatureLists(ReadDatabaseFile(pem).lists).size(), 2u);
}

// A SHA-256 list of one entry, then the edit.
Bytes Sha256List() {
  Bytes l(28 + 48, 0);
  std::memcpy(l.data(), &gEfiCertSha256Guid, 16);
  l[16] = 28 + 48;
  l[24] = 48;
  return l;
}

struct Malformed {
  const char *name;
  Bytes content;
  size_t offset;
  const char *reason;  // a part of the reason
};

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedFile, IsRefusedWithTheOffset) {
  try {
    ReadDatabaseFile(GetParam().content);
    FAIL() << "accepted";
  } catch (const SecureBootFileError &e) {
    EXPECT_EQ(e.Offset(), GetParam().offset) << e.what();
    EXPECT_NE(e.Reason().find(GetParam().reason), std::string::npos) << e.Reason();
  }
}

Bytes Edit(Bytes b, size_t at, std::vector<uint8_t> bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
  return b;
}
Bytes Twice(const Bytes &b) {
  Bytes out = b;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
Bytes Cut(Bytes b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<ptrdiff_t>(n)); }
Bytes Auth(uint32_t dwLength, const Bytes &after) {
  Bytes a(40, 0);
  std::memcpy(&a[16], &dwLength, 4);
  a[20] = 0x00, a[21] = 0x02, a[22] = 0xF1, a[23] = 0x0E;
  std::memcpy(&a[24], &gEfiCertPkcs7Guid, 16);
  a.insert(a.end(), after.begin(), after.end());
  return a;
}
Bytes Efivarfs(const Bytes &data) {
  Bytes out = {0x27, 0, 0, 0};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedFile,
    ::testing::Values(
        Malformed{"Empty", {}, 0, "empty"}, Malformed{"HeaderCutShort", Cut(Sha256List(), 60), 0, "cut short"},
        Malformed{"SecondHeaderCutShort", Cut(Twice(Sha256List()), 60), 76, "cut short"},
        Malformed{"ListPastTheEnd", Cut(Sha256List(), 1), 16, "runs past the end"},
        Malformed{"SecondListPastTheEnd", Edit(Twice(Sha256List()), 76 + 16, {77}), 92, "runs past the end"},
        Malformed{"ListSmallerThanItsHeader", Edit(Sha256List(), 20, {60}), 16, "does not cover its header"},
        Malformed{"WrongSha256EntrySize", Edit(Edit(Sha256List(), 24, {47}), 16, {28 + 47}), 24, "entries are 48"},
        Malformed{"PartialEntry", Edit(Edit(Sha256List(), 16, {28 + 48 + 5}), 76, {0, 0, 0, 0, 0}), 76,
                  "5 bytes after"},
        Malformed{"NoOwnerRoom", Edit(Edit(Sha256List(), 1, {0x77}), 24, {16}), 24, "no room"},
        Malformed{
            "X509EntryNotACertificate",
            Edit(Edit(Sha256List(), 0,
                      {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A, 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}),
                 60, {0x30, 0x01}),
            44, "not one DER certificate"},
        Malformed{"AuthLengthPastTheEnd", Auth(4000, Sha256List()), 16, "runs past the end"},
        Malformed{"AuthLengthShort", Auth(8, Sha256List()), 16, "shorter than its own header"},
        Malformed{"AuthListsBroken", Auth(24, Cut(Sha256List(), 1)), 40 + 16, "runs past the end"},
        Malformed{"EfivarfsListsBroken", Efivarfs(Cut(Sha256List(), 1)), 4 + 16, "runs past the end"},
        Malformed{"DerTrailingBytes", Edit(Bytes{0x30, 0x82, 0x00, 0x01, 0x00}, 5, {0}), 0, "not one DER certificate"},
        Malformed{"PemNotACertificate", Text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), 0,
                  "not a CERTIFICATE"},
        Malformed{"PemWithoutEnd", Text("\n-----BEGIN CERTIFICATE-----\nAAAA\n"), 1, "without its END"},
        Malformed{"PemGarbage", Text("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"), 0,
                  "not an X.509"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SecureBootFiles, AMalformedFileLeavesTheDatabaseAsItWas) {
  platform::dxe::SecureBootVariables variables;
  const Bytes good = CertList("alpha");
  variables.AddFile(platform::dxe::SecureBootDatabase::Db, good);
  EXPECT_THROW(variables.AddFile(platform::dxe::SecureBootDatabase::Db, Twice(Cut(Sha256List(), 1))),
               SecureBootFileError);
  EXPECT_EQ(variables.Data(platform::dxe::SecureBootDatabase::Db), good);
}

TEST(SecureBootFiles, InstallPutsOnlyTheVariablesGiven) {
  platform::dxe::SecureBootVariables variables;
  variables.AddFile(platform::dxe::SecureBootDatabase::Dbx, Sha256List());
  variables.SetSecureBoot(0);
  platform::VariableStore store;
  variables.Install(store);
  ASSERT_NE(store.Find(u"dbx", gEfiImageSecurityDatabaseGuid), nullptr);
  EXPECT_EQ(store.Find(u"dbx", gEfiImageSecurityDatabaseGuid)->data, Sha256List());
  EXPECT_EQ(store.Find(u"db", gEfiImageSecurityDatabaseGuid), nullptr);
  EXPECT_EQ(store.Find(u"AuditMode", gEfiGlobalVariableGuid), nullptr);
  ASSERT_NE(store.Find(u"SecureBoot", gEfiGlobalVariableGuid), nullptr);
  EXPECT_EQ(store.Find(u"SecureBoot", gEfiGlobalVariableGuid)->data, Bytes{0});
}

TEST(SecureBootFiles, AReadFaultHidesAVariableUntilCleared) {
  platform::VariableStore store;
  store.Put(u"dbx", gEfiImageSecurityDatabaseGuid, 7, Sha256List());
  store.SetReadFault(u"dbx", gEfiImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  UINTN size = 0;
  EXPECT_EQ(store.Get(u"dbx", gEfiImageSecurityDatabaseGuid, nullptr, &size, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(store.Get(u"dbx", gEfiGlobalVariableGuid, nullptr, &size, nullptr), EFI_NOT_FOUND);  // only that GUID
  store.SetReadFault(u"dbx", gEfiImageSecurityDatabaseGuid, EFI_SUCCESS);
  EXPECT_EQ(store.Get(u"dbx", gEfiImageSecurityDatabaseGuid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
}

TEST(SecureBootFiles, ModeFilesAreOneByteOrEfivarfs) {
  EXPECT_EQ(platform::dxe::ReadModeFile(Bytes{1}), 1);
  EXPECT_EQ(platform::dxe::ReadModeFile(Bytes{0x06, 0, 0, 0, 0}), 0);
  EXPECT_THROW(platform::dxe::ReadModeFile(Bytes{1, 2}), SecureBootFileError);
}

}  // namespace
}  // namespace fwsim_verify
