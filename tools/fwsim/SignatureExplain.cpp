#include "SignatureExplain.h"

#include <algorithm>

#include "CertificateText.h"
#include "ExecutionInfoTable.h"
#include "SignatureReading.h"
#include "TimeText.h"
#include "platform/core/Text.h"
#include "platform/secureboot/SignatureServiceCrypto.h"

namespace fwsim {
namespace {

namespace au = platform::dxe::authenticode;
using platform::dxe::SecureBootDatabase;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kWinCertPkcs = 0x0002;
constexpr size_t kEfiTimeSize = sizeof(EFI_TIME);

const char *DatabaseText(SecureBootDatabase d) {
  return d == SecureBootDatabase::Db ? "db" : d == SecureBootDatabase::Dbx ? "dbx" : "dbt";
}

std::string Hex(std::span<const uint8_t> b) { return platform::HexBytes(b.data(), b.size()); }

// "SHA-256" for a certificate-hash list type; nullptr for any other type.
const char *HashName(const EFI_GUID &type) {
  if (type == gEfiCertX509Sha256Guid) return "SHA-256";
  if (type == gEfiCertX509Sha384Guid) return "SHA-384";
  if (type == gEfiCertX509Sha512Guid) return "SHA-512";
  return nullptr;
}

std::string CertificateText(std::span<const uint8_t> der) {
  const std::string subject = CertificateSubject(der.data(), der.size());
  return "certificate " + (subject.empty() ? "(unreadable)" : "\"" + subject + "\"");
}

// A db entry: a certificate, or a certificate's TBS hash (whose time only dbx reads).
std::string DbEntryText(const Location &at, std::span<const uint8_t> entry) {
  const char *hash = HashName(at.type);
  if (hash == nullptr || entry.size() < kEfiTimeSize) return CertificateText(entry);
  return std::string("certificate ") + hash + " hash " + Hex(entry.first(entry.size() - kEfiTimeSize));
}

// A dbx entry as the firmware reads it: a certificate, or a TBS hash and
// the time from which it revokes (0 or a refused time: whatever the time).
DbxMatch Match(const std::optional<Location> &at, std::span<const uint8_t> entry) {
  DbxMatch m;
  m.at = at;
  const char *hash = at ? HashName(at->type) : nullptr;
  if (hash == nullptr || entry.size() < kEfiTimeSize) {
    m.kind = m.what = CertificateText(entry);
  } else {
    const std::span<const uint8_t> digest = entry.first(entry.size() - kEfiTimeSize);
    const std::optional<uint64_t> from = EfiTimeSeconds(entry.last(kEfiTimeSize));
    if (from && *from != 0) m.revokedFrom = *from;
    m.kind = std::string("certificate ") + hash + " hash";
    m.what = m.kind + " " + Hex(digest) + " (" +
             (m.revokedFrom ? "revoked from " + TimeText(static_cast<int64_t>(*m.revokedFrom))
                            : std::string("revoked whatever the signing time")) +
             ")";
    m.json["certificate_hash"] = Hex(digest);
    m.json["revocation_time"] = m.revokedFrom ? Json(TimeJson(static_cast<int64_t>(*m.revokedFrom))) : Json(nullptr);
  }
  Json located = at ? LocationJson(*at) : Json::object();
  located["entry_text"] = m.what;
  if (m.json.is_object()) located.update(m.json);
  m.json = located;
  return m;
}

bool SameData(const std::vector<uint8_t> &a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// "signed at T (timestamp vouched by dbt list L entry E)"
std::string SignedAtText(const SignatureView &v) {
  const std::string by = v.vouchedAt ? LocationText(*v.vouchedAt) : std::string("dbt");
  if (!v.signedAt) return "its timestamp is vouched for by " + by + ", but the tool cannot read its time";
  return "signed at " + TimeText(*v.signedAt) + " (timestamp vouched by " + by + ")";
}

Json TimestampJson(const SignatureView &v) {
  if (!v.signedAt && !v.vouched) return nullptr;
  Json vouchedBy = nullptr;
  if (v.vouched) vouchedBy = v.vouchedAt ? LocationJson(*v.vouchedAt) : Json{{"database", "dbt"}};
  return Json{{"time", v.signedAt ? Json(TimeJson(*v.signedAt)) : Json(nullptr)},
              {"seconds", v.signedAt ? Json(*v.signedAt) : Json(nullptr)},
              {"dbt_asked", v.dbtAsked},
              {"vouched_by", vouchedBy}};
}

// The database's lists, parsed again only when its content changed: a
// lookup per signature and per digest would otherwise parse the whole
// database, and decode every certificate in it, each time.
const std::vector<platform::dxe::SignatureListView> &ListsOf(SecureBootDatabase database, const Bytes &lists) {
  struct Parsed {
    bool valid = false;
    Bytes from;
    std::vector<platform::dxe::SignatureListView> views;
  };
  thread_local Parsed parsed[3];
  Parsed &p = parsed[static_cast<size_t>(database) % 3];
  if (!p.valid || p.from != lists) {
    p.valid = false;
    p.views = platform::dxe::ParseSignatureLists(lists);
    p.from = lists;
    p.valid = true;
  }
  return p.views;
}

}  // namespace

std::optional<Location> FindEntry(const platform::dxe::SecureBootVariables &variables, SecureBootDatabase database,
                                  std::span<const uint8_t> data, const EFI_GUID *type) {
  const Bytes &lists = variables.Data(database);
  const auto &views = ListsOf(database, lists);
  for (size_t l = 0; l < views.size(); ++l) {
    const auto &v = views[l];
    if (type != nullptr && !(v.type == *type)) continue;
    if (v.signatureSize < EFI_SIGNATURE_DATA_HEADER_SIZE + data.size()) continue;
    const size_t size = v.signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE;
    // A certificate-hash entry carries its revocation time after the hash.
    if (size != data.size() && size != data.size() + kEfiTimeSize) continue;
    for (size_t e = 0; e < v.entries.size(); ++e) {
      const uint8_t *at = lists.data() + v.entries[e] + EFI_SIGNATURE_DATA_HEADER_SIZE;
      if (std::equal(data.begin(), data.end(), at)) return Location{database, l, e, v.type};
    }
  }
  return std::nullopt;
}

std::string LocationText(const Location &l) {
  return std::string(DatabaseText(l.database)) + " list " + std::to_string(l.list) + " entry " +
         std::to_string(l.entry);
}

Json LocationJson(const Location &l) {
  return {{"database", DatabaseText(l.database)},
          {"list", l.list},
          {"entry", l.entry},
          {"signature_type", SignatureTypeName(l.type)}};
}

namespace {

// What the tool reads of the signature itself (read once per file, beside
// the digests): its digest algorithm, its signer, the digest it signed
// (against the image's) and its timestamp.
void ReadSignature(SignatureView &v, const SignatureFacts &facts, const ImageDigest &imageDigest) {
  const std::optional<int> algorithm = facts.digestNid;
  const char *named = algorithm ? DigestNameOf(*algorithm) : nullptr;
  v.json["digest_algorithm"] = !algorithm ? Json(nullptr) : named != nullptr ? Json(named) : Json("other");
  v.json["signer"] = facts.signerSubject ? Json(*facts.signerSubject) : Json(nullptr);
  const std::optional<SignedDigest> &signedDigest = facts.signedDigest;
  if (signedDigest) {
    const Bytes image = imageDigest(signedDigest->algorithm);
    if (!image.empty()) v.digestMatches = image == signedDigest->digest;
  }
  v.json["signed_digest"] = signedDigest ? Json(Hex(signedDigest->digest)) : Json(nullptr);
  v.json["digest_matches"] = v.digestMatches ? Json(*v.digestMatches) : Json(nullptr);
  v.signedAt = facts.timestampTime;
}

// What the firmware asked about this signature, in the order it asked: the
// db entry that verified it, the dbx entries that matched its signer (into
// matches), the dbt entry that vouched for its timestamp. True when it asked
// db or dbx at all.
bool ReadFirmwareAnswers(SignatureView &v, const platform::dxe::SecureBootVariables &s, const au::CertificateEntry &c,
                         const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                         std::vector<DbxMatch> &matches) {
  bool checked = false;
  for (const auto &op : operations) {
    if (!SameData(op.signedData, c.signedData)) continue;
    if (op.operation == SIGNATURE_OP_VERIFY_DB || op.operation == SIGNATURE_OP_REVOKED_BY_DBX) checked = true;
    if (op.operation == SIGNATURE_OP_TIMESTAMP_BY_DBT) v.dbtAsked = true;
    if (EFI_ERROR(op.status)) continue;
    if (op.operation == SIGNATURE_OP_REVOKED_BY_DBX) {
      matches.push_back(Match(FindEntry(s, SecureBootDatabase::Dbx, op.entry), op.entry));
    } else if (op.operation == SIGNATURE_OP_VERIFY_DB && !v.verified) {
      v.verified = true;
      v.verifiedAt = FindEntry(s, SecureBootDatabase::Db, op.entry);
      if (v.verifiedAt) v.verifiedWhat = DbEntryText(*v.verifiedAt, op.entry);
    } else if (op.operation == SIGNATURE_OP_TIMESTAMP_BY_DBT && !v.vouched) {
      v.vouched = true;
      v.vouchedAt = FindEntry(s, SecureBootDatabase::Dbt, op.entry);
    }
  }
  return checked;
}

// A dated entry does not revoke a signature a vouched timestamp puts before
// its date; the first match that does revoke is the one that decides.
void JudgeDbxMatches(SignatureView &v, std::vector<DbxMatch> &matches) {
  for (DbxMatch &m : matches) {
    m.exempt = m.revokedFrom && v.vouched && v.signedAt && *v.signedAt >= 0 &&
               static_cast<uint64_t>(*v.signedAt) < *m.revokedFrom;
    if (m.exempt)
      v.exempted.push_back(m);
    else if (!v.revokedBy)
      v.revokedBy = m;
  }
}

std::string VerdictText(const SignatureView &v, bool checked, bool hasAlgorithm) {
  return v.revokedBy    ? "revoked by dbx"
         : v.verified   ? "verified by db"
         : checked      ? (v.digestMatches == false ? "not trusted by db: the digest it signed differs from the image's"
                                                    : "not trusted by db")
         : hasAlgorithm ? "not checked"
                        : "not an Authenticode signature";
}

// The entry that decided: the dbx entry that revokes it, else the db entry
// that verified it; null when neither is known.
Json DecidedByJson(const SignatureView &v) {
  Json decidedBy = nullptr;
  if (v.revokedBy && v.revokedBy->at)
    decidedBy = v.revokedBy->json;
  else if (!v.revokedBy && v.verifiedAt) {
    decidedBy = LocationJson(*v.verifiedAt);
    decidedBy["entry_text"] = v.verifiedWhat;
  }
  return decidedBy;
}

}  // namespace

SignatureView ExplainSignature(const platform::dxe::SecureBootVariables &s, const au::CertificateEntry &c,
                               const SignatureFacts &facts, size_t index,
                               const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                               const ImageDigest &imageDigest) {
  SignatureView v;
  v.json = {{"index", index}, {"offset", c.offset}, {"length", c.length}, {"revision", c.revision}, {"type", c.type}};
  if (c.type != kWinCertPkcs) {
    v.json["verdict"] = "skipped (not a PKCS#7 entry)";
    return v;
  }
  ReadSignature(v, facts, imageDigest);
  std::vector<DbxMatch> matches;
  const bool checked = ReadFirmwareAnswers(v, s, c, operations, matches);
  JudgeDbxMatches(v, matches);

  v.json["verdict"] = VerdictText(v, checked, facts.digestNid.has_value());
  v.json["decided_by"] = DecidedByJson(v);
  Json exempted = Json::array();
  for (const DbxMatch &m : v.exempted) exempted.push_back(m.json);
  v.json["dbx_exempted"] = exempted;
  v.json["timestamp"] = TimestampJson(v);
  return v;
}

std::string RevocationDetail(const SignatureView &v) {
  if (!v.revokedBy || !v.revokedBy->revokedFrom) return "";
  if (!v.vouched) return ", and no dbt entry vouches for a timestamp of it";
  return "; it was " + SignedAtText(v) + ", not before the revocation";
}

std::string ExemptionText(const SignatureView &v) {
  std::string text;
  for (const DbxMatch &m : v.exempted) {
    text += "; its " + m.kind + (m.at ? " in " + LocationText(*m.at) : std::string(" in dbx")) +
            " does not revoke it: " + SignedAtText(v) + ", before the revocation at " +
            TimeText(static_cast<int64_t>(*m.revokedFrom));
  }
  return text;
}

std::string TimestampLine(const Json &signature) {
  if (!signature.contains("timestamp") || signature["timestamp"].is_null()) return "";
  const Json &t = signature["timestamp"];
  std::string line = t["seconds"].is_null() ? "not readable by the tool" : TimeText(t["seconds"].get<int64_t>());
  if (!t["vouched_by"].is_null()) {
    const Json &by = t["vouched_by"];
    line += ", vouched by dbt" +
            (by.contains("list") ? " list " + by["list"].dump() + " entry " + by["entry"].dump() : std::string());
  } else if (t["dbt_asked"].get<bool>()) {
    line += ", vouched for by no dbt entry";
  } else {
    line += ", not asked about (no dated dbx entry revokes the signer)";
  }
  return line;
}

}  // namespace fwsim
