#include "DerEdit.h"

#include <openssl/asn1.h>

namespace warden_verify {

std::optional<DerElement> ReadDer(const Der &in, size_t at) {
  if (at >= in.size()) return std::nullopt;
  const unsigned char *start = in.data() + at;
  const unsigned char *p = start;
  long length = 0;
  int tag = 0, cls = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(in.size() - at));
  // 0x80 alone marks an error; indefinite lengths are not DER.
  if ((flags & 0x80) != 0 || flags == 0x21) return std::nullopt;
  return DerElement{at, static_cast<size_t>(p - start), static_cast<size_t>(length), in[at]};
}

std::vector<Der> Children(const Der &element) {
  std::vector<Der> out;
  auto outer = ReadDer(element);
  if (!outer) return out;
  for (size_t at = outer->at + outer->header; at < outer->End();) {
    auto child = ReadDer(element, at);
    if (!child || child->End() > outer->End()) return {};
    out.push_back(child->Whole(element));
    at = child->End();
  }
  return out;
}

Der DerLength(size_t n) {
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  Der bytes;
  for (size_t v = n; v != 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<uint8_t>(v));
  bytes.insert(bytes.begin(), static_cast<uint8_t>(0x80 | bytes.size()));
  return bytes;
}

Der Tlv(uint8_t tag, const Der &content) {
  Der out{tag};
  const Der length = DerLength(content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Der Concat(const std::vector<Der> &parts) {
  Der out;
  for (const Der &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace warden_verify
