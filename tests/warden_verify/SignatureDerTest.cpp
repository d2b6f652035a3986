// The signature service's own DER reader, where it must read exactly what
// a signature holds and refuse what it cannot bound.
#include <gtest/gtest.h>

#include <algorithm>

#include "DerEdit.h"
#include "platform/secureboot/SignatureServiceDer.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

namespace der = platform::dxe::der;

struct ReadCase {
  const char *name;
  Der input;
  bool readable;
  size_t contentSize;
};

class DerRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DerRead, BoundsEveryElement) {
  const ReadCase &c = GetParam();
  const auto e = der::Read(c.input);
  ASSERT_EQ(e.has_value(), c.readable);
  if (!c.readable) return;
  EXPECT_EQ(e->content.size(), c.contentSize);
  EXPECT_EQ(e->content.data() + e->content.size(), e->whole.data() + e->whole.size());
}

Der Filled(Der header, size_t n) {
  header.insert(header.end(), n, 0x55);
  return header;
}

INSTANTIATE_TEST_SUITE_P(
    Elements, DerRead,
    ::testing::Values(ReadCase{"ShortForm", {0x04, 0x02, 0xAA, 0xBB}, true, 2},
                      ReadCase{"TrailingBytesAreNotTheElements", {0x04, 0x01, 0xAA, 0xBB}, true, 1},
                      ReadCase{"LongForm", Filled({0x04, 0x81, 0x80}, 0x80), true, 0x80},
                      ReadCase{"LongFormForAShortLength", {0x04, 0x81, 0x01, 0xAA}, true, 1},
                      ReadCase{"LongFormWithLeadingZeros", {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}, true, 1},
                      ReadCase{"EightLengthOctets", {0x04, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xAA}, true, 1},
                      ReadCase{"NineLengthOctets", {0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xAA}, false, 0},
                      ReadCase{"IndefiniteLength", {0x30, 0x80, 0x04, 0x00, 0x00, 0x00}, false, 0},
                      ReadCase{"ContentPastTheEnd", {0x04, 0x03, 0xAA, 0xBB}, false, 0},
                      ReadCase{"LengthOctetsPastTheEnd", {0x04, 0x82, 0x01}, false, 0},
                      ReadCase{"HugeLength", {0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
                      ReadCase{"MultiOctetTag", {0x1F, 0x81, 0x01, 0x00}, false, 0},
                      ReadCase{"HeaderOnlyHalf", {0x04}, false, 0}),
    fwtest::CaseName());

const Der kSignedDataOid = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const Der kDataOid = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

Der Certificate(uint8_t fill) {
  return Tlv(0x30, Concat({Tlv(0x30, {0x02, 0x01, fill}), Tlv(0x30, {}), Tlv(0x03, {0x00})}));
}

// ContentInfo { signedData, [0] { SignedData { 1, {}, { data }, certificates..., {} } } }.
Der SignedData(const Der &type, const std::vector<Der> &certificateSet, bool withSet = true) {
  std::vector<Der> fields{Tlv(0x02, {0x01}), Tlv(0x31, {}), Tlv(0x30, kDataOid)};
  if (withSet) fields.push_back(Tlv(0xA0, Concat(certificateSet)));
  fields.push_back(Tlv(0x31, {}));
  return Tlv(0x30, Concat({type, Tlv(0xA0, Tlv(0x30, Concat(fields)))}));
}

TEST(SignedDataCertificates, AreTheX509ChoicesAsEncodedInOrder) {
  const Der first = Certificate(1), second = Certificate(2);
  const Der attribute = Tlv(0xA2, Tlv(0x30, {}));
  const Der other = Tlv(0xA3, Concat({kDataOid, Tlv(0x04, {})}));
  const Der signedData = SignedData(kSignedDataOid, {attribute, first, other, second});
  const auto certificates = der::SignedDataCertificates(signedData);
  ASSERT_TRUE(certificates.has_value());
  ASSERT_EQ(certificates->size(), 2u);
  EXPECT_EQ(Der((*certificates)[0].begin(), (*certificates)[0].end()), first);
  EXPECT_EQ(Der((*certificates)[1].begin(), (*certificates)[1].end()), second);
}

TEST(SignedDataCertificates, AreNoneWithoutASet) {
  const auto certificates = der::SignedDataCertificates(SignedData(kSignedDataOid, {}, false));
  ASSERT_TRUE(certificates.has_value());
  EXPECT_TRUE(certificates->empty());
}

TEST(SignedDataCertificates, AreUnknownForAnotherContentType) {
  EXPECT_FALSE(der::SignedDataCertificates(SignedData(kDataOid, {Certificate(1)})).has_value());
}

TEST(SignedDataCertificates, AreUnknownWhenAChoiceOverrunsTheSet) {
  Der signedData = SignedData(kSignedDataOid, {Certificate(1)});
  // The certificate's own length claims a byte more than the set holds.
  const Der certificate = Certificate(1);
  const auto at = std::search(signedData.begin(), signedData.end(), certificate.begin(), certificate.end());
  ASSERT_NE(at, signedData.end());
  ++at[1];
  EXPECT_FALSE(der::SignedDataCertificates(signedData).has_value());
}

TEST(TbsOf, IsTheFirstElementAsEncoded) {
  // A TBS whose length is written in three octets where one would do.
  const Der tbs{0x30, 0x82, 0x00, 0x03, 0x02, 0x01, 0x07};
  const Der certificate = Tlv(0x30, Concat({tbs, Tlv(0x30, {}), Tlv(0x03, {0x00})}));
  const auto found = der::TbsOf(certificate);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Der(found->begin(), found->end()), tbs);
  EXPECT_FALSE(der::TbsOf(Tlv(0x31, tbs)).has_value());
  EXPECT_FALSE(der::TbsOf(Tlv(0x30, Tlv(0x02, {0x01}))).has_value());
}

}  // namespace
}  // namespace warden_verify
