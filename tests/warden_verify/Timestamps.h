// Timestamps for signed images: RFC 3161 tokens made by `openssl ts` as a
// local authority, PKCS#9 countersignatures made with OpenSSL, and the
// edits that put them into (or spoil them in) an image's signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SignedImages.h"

namespace warden_verify {

using Der = std::vector<uint8_t>;

// The PKCS#7 of the image's first certificate-table entry, without padding.
Der SignatureOf(const Der &image);
// The image with its certificate table replaced by one entry holding pkcs7.
Der WithSignature(const Der &image, const Der &pkcs7);
// The signer's encrypted digest (the signature value) of pkcs7.
Der SignatureValue(const Der &pkcs7);
// pkcs7 with its signer's unsigned attributes replaced by one attribute
// (oid in dotted form) whose value is the DER element given.
Der WithUnsignedAttribute(const Der &pkcs7, const std::string &oid, const Der &value);
// pkcs7 with the certificate added to the certificates it carries.
Der WithCertificate(const Der &pkcs7, const Der &certificate);

// An RFC 3161 token (a ContentInfo) from `openssl ts -reply`, whose message
// imprint is the SHA-256 of data; chain holds the authority's issuers (PEM).
Der TokenOver(const Der &data, const Signer &tsa, const std::string &chain);
// The token with the given CertificateChoices element (of another kind than
// an X.509 certificate) first in its certificate set; its signature still
// verifies, since the set is not signed.
Der WithCertificateChoice(const Der &token, const Der &choice);
// CertificateChoices that are not certificates: an RFC 5755 attribute
// certificate shape under the tag given ([1] v1, [2] v2), or [3] other.
Der AttributeCertificateChoice(uint8_t tag);
Der OtherCertificateChoice();
// The token with the year of its TSTInfo genTime changed (its signature
// then no longer verifies).
Der WithGenTimeYear(const Der &token, const std::string &year);

// A PKCS#9 countersignature (a SignerInfo) by tsa at time, whose
// messageDigest is the SHA-256 of data.
Der Countersignature(const Der &data, const Signer &tsa, int64_t time);

}  // namespace warden_verify
