// What decided for one Authenticode signature of an image, told from two
// sources: the signature service's log of what the firmware asked (which db
// entry verified the signature, which dbx entries revoke its signer, which
// dbt entry vouched for its timestamp), and the tool's own reading of the
// signature (the digest it signed, the time of its timestamp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Output.h"
#include "SignatureReading.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "platform/secureboot/SignatureService.h"
#include "platform/secureboot/SignatureServiceRanges.h"

namespace fwsim {

// Where an entry's data sits in the databases given.
struct Location {
  platform::dxe::SecureBootDatabase database;
  size_t list, entry;
  EFI_GUID type;
};

// The first entry of the database (of that list type, when given) whose data
// is data; a certificate-hash entry matches by its hash, or by its hash and
// revocation time.
std::optional<Location> FindEntry(const platform::dxe::SecureBootVariables &variables,
                                  platform::dxe::SecureBootDatabase database, std::span<const uint8_t> data,
                                  const EFI_GUID *type = nullptr);
// "dbx list 0 entry 2"
std::string LocationText(const Location &l);
// {"database","list","entry","signature_type"}
Json LocationJson(const Location &l);

// A dbx entry that applies to the signature's signer.
struct DbxMatch {
  std::optional<Location> at;
  std::string kind;  // "certificate \"/CN=x\"", "certificate SHA-256 hash"
  std::string what;  // kind, with a hash its value and revocation time
  Json json;         // LocationJson, "entry_text" and, for a hash, "certificate_hash" and "revocation_time"
  std::optional<uint64_t> revokedFrom;  // seconds since 1970; nullopt: whatever the signing time
  // Signed before revokedFrom, by a timestamp a dbt entry vouched for: the
  // entry does not revoke this signature.
  bool exempt = false;
};

struct SignatureView {
  Json json;
  bool verified = false;
  std::optional<Location> verifiedAt;
  std::string verifiedWhat;
  std::optional<DbxMatch> revokedBy;  // the first dbx entry that revokes it
  std::vector<DbxMatch> exempted;
  std::optional<bool> digestMatches;  // the digest it signed, against the image's
  std::optional<int64_t> signedAt;    // its timestamp, as the tool reads it
  bool dbtAsked = false;              // the firmware asked dbt about it
  bool vouched = false;               // and a dbt entry vouched for its timestamp
  std::optional<Location> vouchedAt;
};

// The image's Authenticode digest of an algorithm ("sha1" ... "sha512").
using ImageDigest = std::function<std::vector<uint8_t>(const std::string &algorithm)>;

// facts: the tool's reading of the entry (ReadSignature).
SignatureView ExplainSignature(const platform::dxe::SecureBootVariables &variables,
                               const platform::dxe::authenticode::CertificateEntry &entry, const SignatureFacts &facts,
                               size_t index,
                               const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                               const ImageDigest &imageDigest);

// After "... is in dbx list L entry E": why a dated entry still revokes
// (no dbt vouched, or signed at or after the revocation); "" for an entry
// that revokes whatever the signing time.
std::string RevocationDetail(const SignatureView &v);

// "; its certificate SHA-256 hash in dbx list 0 entry 0 does not revoke it:
// signed at T (timestamp vouched by dbt list 0 entry 0), before the
// revocation at R", for every entry a timestamp set aside.
std::string ExemptionText(const SignatureView &v);

// The timestamp line of the text report ("2019-12-31 23:59:59 UTC, vouched
// by dbt list 0 entry 0"); "" when the signature has none the tool or the
// firmware found.
std::string TimestampLine(const Json &signature);

}  // namespace fwsim
