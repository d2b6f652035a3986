// An .auth file checked as the firmware checks the write: what is signed,
// the form of the signature, and who may have signed it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "TestPki.h"
#include "platform/core/GuidText.h"
#include "platform/secureboot/AuthenticatedVariable.h"
#include "support/CaseName.h"

namespace platform_secureboot {
namespace {

using platform::dxe::Authenticate;
using platform::dxe::ReadAuthenticatedWrite;
using platform::dxe::SignedVariable;

const Signer &Kek() {
  static const Signer s = Signer::Make("kek");
  return s;
}
const Signer &Other() {
  static const Signer s = Signer::Make("other");
  return s;
}
const Signer &LeafOfKek() {
  static const Signer s = Signer::Make("leaf-of-kek", &Kek());
  return s;
}
const Signer &OtherCa() {
  static const Signer s = Signer::Make("other-ca");
  return s;
}
const Signer &LeafOfOtherCa() {
  static const Signer s = Signer::Make("leaf-of-other-ca", &OtherCa());
  return s;
}
const Signer &ExpiredKek() {
  static const Signer s = Signer::Make("expired-kek", nullptr, true);
  return s;
}

Bytes Lists() { return SignatureList(gEfiCertSha256Guid, {Hash32(0xAA), Hash32(0xBB)}); }

// What is signed, and what the file then holds.
struct Write {
  const char16_t *name = u"db";
  EFI_GUID guid = gEfiImageSecurityDatabaseGuid;
  uint32_t attributes = 0x27;
  EFI_TIME signedTime = Time(2024, 1, 2, 3, 4, 5);
  EFI_TIME fileTime = Time(2024, 1, 2, 3, 4, 5);
  Bytes signedData = Lists();
  Bytes fileData = Lists();
  const Signer *signer = &Kek();
  std::vector<const Signer *> extra;
  SignOptions options;
  Bytes afterSignature;

  Bytes File() const {
    Bytes signature =
        signer->Sign(platform::dxe::SignedBytes(name, guid, attributes, signedTime, signedData), options, extra);
    signature.insert(signature.end(), afterSignature.begin(), afterSignature.end());
    return AuthFile(fileTime, signature, fileData);
  }
};

struct Case {
  const char *name;
  std::function<void(Write &)> change;
  std::vector<const Signer *> trusted;
  bool verified;
  uint32_t attributes;      // when verified
  size_t anchor;            // when verified
  const char *reason = "";  // a part of the refusal
  SignedVariable as = SignedVariable::Db;
};

class AuthenticateWrite : public ::testing::TestWithParam<Case> {};

TEST_P(AuthenticateWrite, AsTheFirmwareChecksIt) {
  const Case &c = GetParam();
  Write w;
  if (c.change) c.change(w);
  std::vector<Bytes> trusted;
  for (const Signer *s : c.trusted) trusted.push_back(s->Der());
  const auto verdict = Authenticate(ReadAuthenticatedWrite(w.File()), c.as, trusted);
  EXPECT_EQ(verdict.verified, c.verified) << verdict.reason;
  if (c.verified) {
    ASSERT_TRUE(verdict.attributes.has_value());
    EXPECT_EQ(*verdict.attributes, c.attributes);
    EXPECT_EQ(verdict.Append(), (c.attributes & 0x40) != 0);
    ASSERT_TRUE(verdict.anchor.has_value());
    EXPECT_EQ(*verdict.anchor, c.anchor);
    EXPECT_EQ(verdict.signer, w.signer->Subject());
    EXPECT_EQ(verdict.reason, "");
  } else {
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
  }
}

const std::string kGlobalGuid = platform::GuidToText(gEfiGlobalVariableGuid);

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthenticateWrite,
    ::testing::Values(
        Case{"BareSignedDataAsEfitoolsWritesIt", nullptr, {&Kek()}, true, 0x27, 0},
        Case{"WithItsContentInfo", [](Write &w) { w.options.contentInfo = true; }, {&Kek()}, true, 0x27, 0},
        Case{"AnAppendWrite", [](Write &w) { w.attributes = 0x67; }, {&Kek()}, true, 0x67, 0},
        Case{"NoDataAtAll", [](Write &w) { w.signedData = w.fileData = {}; }, {&Kek()}, true, 0x27, 0},
        Case{"TheSecondTrustedCertificate", nullptr, {&Other(), &Kek()}, true, 0x27, 1},
        Case{"ASignerTheKekIssued", [](Write &w) { w.signer = &LeafOfKek(); }, {&Kek()}, true, 0x27, 0},
        // The KEK is the anchor whether or not it is self-signed.
        Case{"AKekThatIsNotSelfSigned", [](Write &w) { w.signer = &LeafOfKek(); }, {&LeafOfKek()}, true, 0x27, 0},
        // A firmware has no clock it trusts: validity dates are not checked.
        Case{"AnExpiredKek", [](Write &w) { w.signer = &ExpiredKek(); }, {&ExpiredKek()}, true, 0x27, 0},
        Case{"AKekUpdateSignedByPk",
             [](Write &w) {
               w.name = u"KEK";
               w.guid = gEfiGlobalVariableGuid;
             },
             {&Kek()},
             true,
             0x27,
             0,
             "",
             SignedVariable::Kek},
        Case{"OneByteOfTheDataChanged",
             [](Write &w) { w.fileData.back() ^= 1; },
             {&Kek()},
             false,
             0,
             0,
             "does not verify over what the firmware signs for db"},
        Case{"AnotherTimestampInTheFile",
             [](Write &w) { w.fileTime.Second = 6; },
             {&Kek()},
             false,
             0,
             0,
             "does not verify over"},
        Case{"AnotherSigner",
             [](Write &w) { w.signer = &Other(); },
             {&Kek()},
             false,
             0,
             0,
             "its signer \"/CN=other\" does not chain to any of the 1 trusted certificates"},
        Case{"ALeafOfAnotherAuthority",
             [](Write &w) {
               w.signer = &LeafOfOtherCa();
               w.extra = {&OtherCa()};
             },
             {&Kek()},
             false,
             0,
             0,
             "does not chain"},
        Case{"NothingTrusted", nullptr, {}, false, 0, 0, "no trusted certificate"},
        Case{"SignedForDbx",
             [](Write &w) {
               w.name = u"dbx";
               w.attributes = 0x67;
             },
             {&Kek()},
             false,
             0,
             0,
             "it was signed as a write of dbx (vendor GUID D719B2CB-3D3A-4596-A3BC-DAD00E67656F, attributes 0x67), not "
             "of db"},
        Case{"SignedForTheGlobalGuid",
             [](Write &w) { w.guid = gEfiGlobalVariableGuid; },
             {&Kek()},
             false,
             0,
             0,
             "it was signed for vendor GUID 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, not D719B2CB"},
        Case{"SignedWithOtherAttributes",
             [](Write &w) { w.attributes = 0x07; },
             {&Kek()},
             false,
             0,
             0,
             "does not verify over"},
        Case{"Sha1",
             [](Write &w) { w.options.digest = EVP_sha1(); },
             {&Kek()},
             false,
             0,
             0,
             "the firmware takes SHA-256 only"},
        Case{"Sha384",
             [](Write &w) { w.options.digest = EVP_sha384(); },
             {&Kek()},
             false,
             0,
             0,
             "its digest algorithm is SHA384"},
        Case{"ContentOfItsOwn",
             [](Write &w) { w.options.detached = false; },
             {&Kek()},
             false,
             0,
             0,
             "carries content of its own"},
        Case{"ANanosecondInTheTimestamp",
             [](Write &w) { w.fileTime.Nanosecond = w.signedTime.Nanosecond = 5; },
             {&Kek()},
             false,
             0,
             0,
             "Pad1, Nanosecond, TimeZone, Daylight and Pad2 must be zero (they are 0, 5, 0, 0, 0)"},
        Case{"ATimeZone",
             [](Write &w) { w.fileTime.TimeZone = w.signedTime.TimeZone = 60; },
             {&Kek()},
             false,
             0,
             0,
             "must be zero"},
        Case{"WithoutItsSignersCertificate",
             [](Write &w) { w.options.withoutCertificate = true; },
             {&Kek()},
             false,
             0,
             0,
             "does not carry its signer's certificate"},
        Case{"BytesAfterTheSignature",
             [](Write &w) { w.afterSignature = {0, 0}; },
             {&Kek()},
             false,
             0,
             0,
             "followed by 2 bytes within dwLength"}),
    fwtest::CaseName());

TEST(AuthenticateWrite, NotASignatureAtAllIsRefusedWithItsReason) {
  const Bytes file = AuthFile(Time(2024, 1, 1), Bytes(40, 0x04), Lists());
  const auto verdict = Authenticate(ReadAuthenticatedWrite(file), SignedVariable::Db, {Kek().Der()});
  EXPECT_FALSE(verdict.verified);
  EXPECT_EQ(verdict.reason, "the signature is not a DER SEQUENCE");
}

TEST(AuthenticateWrite, WithoutKeysTheAttributesComeFromTheSignerAloneAndNothingIsVerified) {
  Write w;
  w.attributes = 0x67;
  w.signer = &Other();
  const auto verdict = platform::dxe::ReadSignedAttributes(ReadAuthenticatedWrite(w.File()), SignedVariable::Db);
  EXPECT_FALSE(verdict.verified);
  ASSERT_TRUE(verdict.attributes.has_value());
  EXPECT_EQ(*verdict.attributes, 0x67u);
  EXPECT_EQ(verdict.signer, "/CN=other");
  EXPECT_FALSE(verdict.anchor.has_value());
}

TEST(AuthenticateWrite, WithoutKeysAChangedFileHasNoAttributes) {
  Write w;
  w.fileData.back() ^= 1;
  const auto verdict = platform::dxe::ReadSignedAttributes(ReadAuthenticatedWrite(w.File()), SignedVariable::Db);
  EXPECT_FALSE(verdict.attributes.has_value());
  EXPECT_NE(verdict.reason.find("does not verify over"), std::string::npos) << verdict.reason;
}

TEST(SignedBytes, NameWithoutTerminatorThenGuidAttributesTimeAndData) {
  const EFI_TIME t = Time(2024, 1, 2, 3, 4, 5);
  const Bytes data = {1, 2, 3};
  const Bytes bytes = platform::dxe::SignedBytes(u"db", gEfiImageSecurityDatabaseGuid, 0x67, t, data);
  ASSERT_EQ(bytes.size(), 4u + 16 + 4 + 16 + 3);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'d', 0, 'b', 0}));
  EXPECT_EQ(std::memcmp(bytes.data() + 4, &gEfiImageSecurityDatabaseGuid, 16), 0);
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{0x67, 0, 0, 0}));
  EXPECT_EQ(std::memcmp(bytes.data() + 24, &t, 16), 0);
  EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), data);
}

TEST(ReadAuthenticatedWrite, KeepsTheSignatureAndTheDataApart) {
  const Bytes signature = Kek().Sign({1, 2, 3});
  const Bytes file = AuthFile(Time(2024, 5, 6), signature, Lists());
  const auto w = ReadAuthenticatedWrite(file);
  EXPECT_EQ(w.signature, signature);
  EXPECT_EQ(w.signatureOffset, 40u);
  EXPECT_EQ(w.data, Lists());
  EXPECT_EQ(w.dataOffset, 40u + signature.size());
  EXPECT_EQ(w.timestamp.Year, 2024);
  EXPECT_EQ(w.timestamp.Month, 5);
}

TEST(ReadAuthenticatedWrite, RefusesAFileThatIsNone) {
  EXPECT_THROW(ReadAuthenticatedWrite(Lists()), platform::dxe::SecureBootFileError);
}

}  // namespace
}  // namespace platform_secureboot
