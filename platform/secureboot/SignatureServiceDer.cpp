#include "platform/secureboot/SignatureServiceDer.h"

#include <cstring>

namespace platform::dxe::der {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kContext0 = 0xA0;                                                           // [0], constructed
constexpr uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2
constexpr size_t kMaxLengthOctets = 8;

// The next element of a constructed element's content, with its tag.
std::optional<Element> Next(Bytes &rest, uint8_t tag) {
  auto e = Read(rest);
  if (!e || e->tag != tag) return std::nullopt;
  rest = rest.subspan(e->whole.size());
  return e;
}

}  // namespace

std::optional<Element> Read(Bytes in) {
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;  // multi-octet tags are not read
  size_t length = in[1], at = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    // 0x80 is BER's indefinite length, not DER.
    if (n == 0 || n > kMaxLengthOctets || in.size() - 2 < n) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < n; ++i) {
      if (length > (SIZE_MAX >> 8)) return std::nullopt;
      length = length << 8 | in[2 + i];
    }
    at += n;
  }
  if (in.size() - at < length) return std::nullopt;
  return Element{in[0], in.subspan(at, length), in.first(at + length)};
}

std::optional<Bytes> TbsOf(Bytes certificate) {
  auto outer = Read(certificate);
  if (!outer || outer->tag != kSequence) return std::nullopt;
  auto tbs = Read(outer->content);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  return tbs->whole;
}

std::optional<std::vector<Bytes>> SignedDataCertificates(Bytes contentInfo) {
  auto info = Read(contentInfo);
  if (!info || info->tag != kSequence) return std::nullopt;
  Bytes rest = info->content;
  auto type = Next(rest, kOid);
  if (!type || type->content.size() != sizeof kSignedDataOid ||
      std::memcmp(type->content.data(), kSignedDataOid, sizeof kSignedDataOid) != 0)
    return std::nullopt;
  auto wrapper = Next(rest, kContext0);
  if (!wrapper) return std::nullopt;
  auto signedData = Read(wrapper->content);
  if (!signedData || signedData->tag != kSequence) return std::nullopt;
  rest = signedData->content;
  // version, digestAlgorithms, encapContentInfo, then [0] IMPLICIT certificates.
  if (!Next(rest, kInteger) || !Next(rest, kSet) || !Next(rest, kSequence)) return std::nullopt;
  std::vector<Bytes> certificates;
  auto set = Read(rest);
  if (!set || set->tag != kContext0) return certificates;
  for (Bytes choices = set->content; !choices.empty();) {
    auto choice = Read(choices);
    if (!choice) return std::nullopt;
    if (choice->tag == kSequence) certificates.push_back(choice->whole);
    choices = choices.subspan(choice->whole.size());
  }
  return certificates;
}

}  // namespace platform::dxe::der
