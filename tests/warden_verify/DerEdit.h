// Reading and writing DER elements for tests that build certificates and
// tokens byte by byte. Headers are read with OpenSSL's ASN1_get_object, so
// the service's own reader is not what the tests stand on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace warden_verify {

using Der = std::vector<uint8_t>;

struct DerElement {
  size_t at;      // of the identifier byte
  size_t header;  // identifier and length bytes
  size_t length;  // of the content
  uint8_t tag;    // the identifier byte (single-byte tags only)
  size_t End() const { return at + header + length; }
  Der Whole(const Der &in) const { return Der(in.begin() + at, in.begin() + End()); }
  Der Content(const Der &in) const { return Der(in.begin() + at + header, in.begin() + End()); }
};

// The element at `at`, nullopt when none lies whole in the input.
std::optional<DerElement> ReadDer(const Der &in, size_t at = 0);
// The elements that make up a constructed element's content, each whole.
std::vector<Der> Children(const Der &element);
// The minimal DER length octets of n.
Der DerLength(size_t n);
Der Tlv(uint8_t tag, const Der &content);
Der Concat(const std::vector<Der> &parts);

}  // namespace warden_verify
