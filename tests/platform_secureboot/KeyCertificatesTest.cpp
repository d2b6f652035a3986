// The certificates a PK or KEK file offers as signers, and the bytes
// efitools says a firmware signs.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TestPki.h"
#include "platform/secureboot/AuthenticatedVariable.h"
#include "support/TempDir.h"

namespace platform_secureboot {
namespace {

using platform::dxe::ReadKeyCertificates;

std::string Pem(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return text;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(KeyCertificates, EveryCertificateOfAPemFileInOrder) {
  const Signer a = Signer::Make("pem-a"), b = Signer::Make("pem-b");
  const auto keys = ReadKeyCertificates(Text(Pem(a.Der()) + Pem(b.Der())));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].der, a.Der());
  EXPECT_EQ(keys[1].der, b.Der());
  EXPECT_EQ(keys[1].list, 1u);
}

TEST(KeyCertificates, OnlyTheX509EntriesOfSignatureLists) {
  const Signer a = Signer::Make("esl-a");
  Bytes lists = SignatureList(gEfiCertSha256Guid, {Hash32(1)});
  const Bytes x509 = SignatureList(gEfiCertX509Guid, {a.Der()});
  lists.insert(lists.end(), x509.begin(), x509.end());
  const auto keys = ReadKeyCertificates(lists);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].der, a.Der());
  EXPECT_EQ(keys[0].list, 1u);
  EXPECT_EQ(keys[0].entry, 0u);
}

TEST(KeyCertificates, AFileWithoutACertificateIsRefused) {
  try {
    ReadKeyCertificates(SignatureList(gEfiCertSha256Guid, {Hash32(1)}));
    FAIL() << "no refusal";
  } catch (const platform::dxe::SecureBootFileError &e) {
    EXPECT_NE(std::string(e.what()).find("no X.509 certificate"), std::string::npos) << e.what();
  }
}

Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// sign-efi-sig-list -o writes the exact bytes it would sign.
TEST(SignedBytes, AreWhatEfitoolsSigns) {
  fwtest::TempDir dir("signed-bytes");
  ASSERT_FALSE(dir.path.empty());
  const Bytes esl = SignatureList(gEfiCertSha256Guid, {Hash32(0x5A)});
  const std::string eslPath = dir.Write("in.esl", std::string(esl.begin(), esl.end()));
  struct Row {
    const char *variable, *flags;
    std::u16string name;
    EFI_GUID guid;
    uint32_t attributes;
  };
  const Row rows[] = {{"db", "", u"db", gEfiImageSecurityDatabaseGuid, 0x27},
                      {"dbx", "-a", u"dbx", gEfiImageSecurityDatabaseGuid, 0x67},
                      {"KEK", "", u"KEK", gEfiGlobalVariableGuid, 0x27}};
  for (const Row &r : rows) {
    const std::string out = dir.path + "/" + r.variable + ".bundle";
    const std::string command = std::string("sign-efi-sig-list -o ") + r.flags + " -t '2024-01-02 03:04:05' " +
                                r.variable + " " + eslPath + " " + out + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadAll(out), platform::dxe::SignedBytes(r.name, r.guid, r.attributes, Time(2024, 1, 2, 3, 4, 5), esl))
        << r.variable;
  }
}

}  // namespace
}  // namespace platform_secureboot
