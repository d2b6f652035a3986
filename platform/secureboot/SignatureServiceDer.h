// A minimal, bounded DER reader for the few places where the signature
// service needs bytes exactly as a signature encodes them, not as OpenSSL
// would encode its parsed objects again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::dxe::der {

using Bytes = std::span<const uint8_t>;

struct Element {
  uint8_t tag;  // the identifier octet
  Bytes content;
  Bytes whole;  // identifier, length and content
};

// The element at the start of in: a one-octet tag and a definite length
// (long forms longer than needed are read, as BER allows them); nullopt
// when it does not lie whole within in.
std::optional<Element> Read(Bytes in);

// A certificate's TBSCertificate, tag and length included, as encoded.
std::optional<Bytes> TbsOf(Bytes certificate);

// The X.509 certificates in the certificate set of a SignedData
// ContentInfo, as encoded and in order; CertificateChoices of other kinds
// (attribute certificates, other formats) are passed over. Empty when the
// set is absent; nullopt when the structure cannot be read.
std::optional<std::vector<Bytes>> SignedDataCertificates(Bytes contentInfo);

}  // namespace platform::dxe::der
