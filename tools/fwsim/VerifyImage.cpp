#include "VerifyImage.h"

#include <optional>

#include "BootReport.h"
#include "CertificateText.h"
#include "ExecutionInfoTable.h"
#include "platform/core/Text.h"
#include "platform/scenario/BootReplay.h"
#include "platform/scenario/DevicePathParser.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/measure/MeasuredBoot.h"
#include "platform/secureboot/SignatureService.h"
#include "platform/secureboot/SignatureServiceCrypto.h"
#include "platform/secureboot/SignatureServiceRanges.h"

namespace fwsim {
namespace {

namespace au = platform::dxe::authenticode;
using platform::dxe::SecureBootDatabase;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kWinCertPkcs = 0x0002;
const char *const kDigestNames[] = {"sha256", "sha384", "sha512"};

struct OriginPath {
  const char *name;
  ImageOriginKind kind;
  const char *device;  // the device the file lies on
};
const OriginPath kOrigins[] = {
    {"fixed", ImageOriginKind::Fixed, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"},
    {"removable", ImageOriginKind::Removable, "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)"},
    {"option-rom", ImageOriginKind::OptionRom, "PciRoot(0x0)/Pci(0x2,0x0)"},
    {"network", ImageOriginKind::Network, "PciRoot(0x0)/Pci(0x3,0x0)/MAC(001122334455,0x1)"},
    {"unknown", ImageOriginKind::Unknown, "VenHw(8C8CE578-8A3D-4F1C-9935-896185C32DD3)"},
};

const OriginPath &OriginOf(ImageOriginKind kind) {
  for (const OriginPath &o : kOrigins)
    if (o.kind == kind) return o;
  return kOrigins[0];
}

platform::dxe::DevicePathBytes DeviceOnly(const char *text) {
  platform::dxe::DevicePathBytes bytes = platform::dxe::ParseDevicePathText(text).bytes;
  bytes.resize(bytes.size() - 4);  // without End Entire
  return bytes;
}

platform::dxe::DevicePathBytes WithEnd(platform::dxe::DevicePathBytes bytes) {
  bytes.insert(bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return bytes;
}

// A media file-path node: the name as UTF-16, '/' as '\'.
void AppendFileNode(platform::dxe::DevicePathBytes &path, const std::string &name) {
  std::u16string text;
  for (char c : name) text.push_back(c == '/' ? u'\\' : static_cast<unsigned char>(c));
  const size_t length = 4 + (text.size() + 1) * 2;
  if (length > 0xFFFF) text.resize((0xFFFF - 6) / 2);
  const size_t fitted = 4 + (text.size() + 1) * 2;
  path.insert(path.end(), {0x04, 0x04, static_cast<uint8_t>(fitted & 0xFF), static_cast<uint8_t>(fitted >> 8)});
  for (char16_t u : text) path.insert(path.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
  path.insert(path.end(), {0, 0});
}

std::string Subject(au::Bytes der) { return CertificateSubject(der.data(), der.size()); }

// Where an entry's data sits in the databases given.
struct Location {
  SecureBootDatabase database;
  size_t list, entry;
  EFI_GUID type;
};

const char *DatabaseText(SecureBootDatabase d) {
  return d == SecureBootDatabase::Db ? "db" : d == SecureBootDatabase::Dbx ? "dbx" : "dbt";
}

std::optional<Location> Find(const platform::dxe::SecureBootVariables &s, SecureBootDatabase database, au::Bytes data,
                             const EFI_GUID *type = nullptr) {
  const Bytes &lists = s.Data(database);
  const auto views = platform::dxe::ParseSignatureLists(lists);
  for (size_t l = 0; l < views.size(); ++l) {
    const auto &v = views[l];
    if (type != nullptr && !(v.type == *type)) continue;
    if (v.signatureSize < EFI_SIGNATURE_DATA_HEADER_SIZE + data.size()) continue;
    for (size_t e = 0; e < v.entries.size(); ++e) {
      const uint8_t *at = lists.data() + v.entries[e] + EFI_SIGNATURE_DATA_HEADER_SIZE;
      if (v.signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE == data.size() && std::equal(data.begin(), data.end(), at))
        return Location{database, l, e, v.type};
      // Certificate-digest entries carry a revocation time after the hash.
      if (v.signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE == data.size() + sizeof(EFI_TIME) &&
          std::equal(data.begin(), data.end(), at))
        return Location{database, l, e, v.type};
    }
  }
  return std::nullopt;
}

std::string LocationText(const Location &l) {
  return std::string(DatabaseText(l.database)) + " list " + std::to_string(l.list) + " entry " + std::to_string(l.entry);
}

Json LocationJson(const Location &l) {
  return {{"database", DatabaseText(l.database)}, {"list", l.list}, {"entry", l.entry},
          {"signature_type", SignatureTypeName(l.type)}};
}

// What decided, for one signature.
struct SignatureView {
  Json json;
  bool revoked = false, verified = false;
  std::string what;  // the certificate or hash that decided
  std::optional<Location> at;
};

std::string EntryText(const Location &l, au::Bytes entry) {
  if (l.type == gEfiCertX509Guid) {
    const std::string subject = Subject(entry);
    return "certificate " + (subject.empty() ? "(unreadable)" : "\"" + subject + "\"");
  }
  return "certificate hash " + platform::HexBytes(entry.data(), std::min<size_t>(entry.size(), 64));
}

SignatureView Signature(const platform::dxe::SecureBootVariables &s, const au::CertificateEntry &c, size_t index,
                        const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations) {
  SignatureView v;
  v.json = {{"index", index}, {"offset", c.offset}, {"length", c.length}, {"revision", platform::Hex(c.revision, 4)},
            {"type", platform::Hex(c.type, 4)}};
  if (c.type != kWinCertPkcs) {
    v.json["verdict"] = "skipped (not a PKCS#7 entry)";
    return v;
  }
  static const char *const kAlgorithms[] = {"sha1", "sha256", "sha384", "sha512"};
  const std::optional<uint8_t> algorithm = au::DigestAlgorithmIndex(c.signedData);
  v.json["digest_algorithm"] = !algorithm ? Json(nullptr) : *algorithm < 4 ? Json(kAlgorithms[*algorithm]) : Json("other");
  const std::vector<au::Der> chain = au::SignerChain(c.signedData);
  v.json["signer"] = chain.empty() ? Json(nullptr) : Json(Subject(chain.front()));
  bool checked = false;
  for (const auto &op : operations) {
    if (op.signedData.size() != c.signedData.size() ||
        !std::equal(op.signedData.begin(), op.signedData.end(), c.signedData.begin()))
      continue;
    if (op.operation == SIGNATURE_OP_VERIFY_DB || op.operation == SIGNATURE_OP_REVOKED_BY_DBX) checked = true;
    if (EFI_ERROR(op.status)) continue;
    const bool dbx = op.operation == SIGNATURE_OP_REVOKED_BY_DBX;
    if (!dbx && op.operation != SIGNATURE_OP_VERIFY_DB) continue;
    if ((dbx && v.revoked) || (!dbx && v.verified)) continue;
    auto location = Find(s, dbx ? SecureBootDatabase::Dbx : SecureBootDatabase::Db, op.entry);
    (dbx ? v.revoked : v.verified) = true;
    if (location && (dbx || !v.revoked)) {
      v.at = location;
      v.what = EntryText(*location, op.entry);
    }
  }
  std::string verdict = v.revoked ? "revoked by dbx" : v.verified ? "verified by db" : checked ? "not trusted by db"
                        : algorithm                                               ? "not checked"
                                                                                  : "not an Authenticode signature";
  v.json["verdict"] = verdict;
  v.json["decided_by"] = v.at ? LocationJson(*v.at) : Json(nullptr);
  if (v.at) v.json["decided_by"]["entry_text"] = v.what;
  return v;
}

struct DigestHit {
  const char *algorithm;
  Location at;
};

std::optional<DigestHit> DigestIn(const platform::dxe::SecureBootVariables &s, SecureBootDatabase database,
                                  const std::vector<Bytes> &values) {
  static const EFI_GUID *const kTypes[] = {&gEfiCertSha256Guid, &gEfiCertSha384Guid, &gEfiCertSha512Guid};
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    if (auto at = Find(s, database, values[i], kTypes[i])) return DigestHit{kDigestNames[i], *at};
  }
  return std::nullopt;
}

std::string Upper(const char *algorithm) {
  std::string out = algorithm;
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out.substr(0, 3) + "-" + out.substr(3);
}

// The events the image gave and PCR 4 afterwards.
Json MeasuredJson(platform::dxe::MeasuredBoot &m) {
  Json events = Json::array();
  for (const auto &e : m.Service().Measurements()) events.push_back(MeasurementJson(e));
  Json pcr4 = nullptr;
  platform::dxe::PcrValue value;
  if (!m.UsedTpm().Read(4, &value)) throw std::runtime_error("PCR 4 cannot be read: " + m.UsedTpm().Error());
  pcr4 = Json{{"sha256", DigestHex(value.sha256)}, {"sha384", DigestHex(value.sha384)}};
  return Json{{"tpm", m.UsedTpm().Kind()},
              {"fallback_reason", m.FallbackReason().empty() ? Json(nullptr) : Json(m.FallbackReason())},
              {"events", events},
              {"notes", m.Service().Notes()},
              {"pcr4", pcr4}};
}

}  // namespace

const std::vector<std::string> &OriginKindNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const OriginPath &o : kOrigins) out.push_back(o.name);
    return out;
  }();
  return names;
}

ImageOriginKind OriginKindFromName(const std::string &name) {
  for (const OriginPath &o : kOrigins)
    if (name == o.name) return o.kind;
  return ImageOriginKind::Fixed;
}

VerdictExplanation ExplainVerdict(const platform::dxe::SecureBootVariables &variables, bool secureBoot, bool audit,
                                  const std::vector<uint8_t> &content,
                                  const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                                  EFI_STATUS status) {
  const bool allowed = status == EFI_SUCCESS;
  // What the host reads of the file, independently of the driver.
  std::string layoutError;
  const auto layout = au::LayOut(content, &layoutError);
  std::vector<Bytes> digests(3);
  Json digestJson = Json::object();
  for (size_t i = 0; i < 3; ++i) {
    if (layout) digests[i] = au::RangesDigest(layout->ranges, kDigestNames[i]);
    digestJson[kDigestNames[i]] = digests[i].empty() ? Json(nullptr) : Json(platform::HexBytes(digests[i].data(), digests[i].size()));
  }
  Json signatures = Json::array();
  std::optional<SignatureView> revokedBy, verifiedBy;
  size_t revokedIndex = 0, verifiedIndex = 0;
  bool tableAccounted = true;
  if (layout) {
    const auto entries = au::CertificateEntries(content, *layout);
    uint64_t covered = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      SignatureView v = Signature(variables, entries[i], i, operations);
      if (v.revoked && !revokedBy) revokedBy = v, revokedIndex = i;
      if (v.verified && !verifiedBy) verifiedBy = v, verifiedIndex = i;
      signatures.push_back(v.json);
      covered = (entries[i].offset - layout->certificateOffset) + ((entries[i].length + 7ull) & ~7ull);
    }
    tableAccounted = covered == layout->certificateSize;
  }

  // The reason, from what the firmware did and what the databases hold.
  std::string reason;
  const auto dbxDigest = DigestIn(variables, SecureBootDatabase::Dbx, digests);
  const auto dbDigest = DigestIn(variables, SecureBootDatabase::Db, digests);
  if (!secureBoot && !audit) {
    reason = "Secure Boot is off: the firmware runs every image";
  } else if (!layout) {
    reason = "not a PE image the firmware can verify (" + layoutError + ")";
  } else if (revokedBy) {
    reason = "signature " + std::to_string(revokedIndex) + " is revoked: its " +
             (revokedBy->at ? revokedBy->what + " is in " + LocationText(*revokedBy->at) : std::string("signer is in dbx"));
  } else if (dbxDigest) {
    reason = "its " + Upper(dbxDigest->algorithm) + " digest is in " + LocationText(dbxDigest->at);
  } else if (verifiedBy) {
    reason = "signature " + std::to_string(verifiedIndex) + " chains to the " +
             (verifiedBy->at ? verifiedBy->what + " in " + LocationText(*verifiedBy->at) : std::string("db"));
    if (!tableAccounted) reason += ", but the certificate table holds bytes no entry accounts for";
  } else if (dbDigest) {
    reason = "its " + Upper(dbDigest->algorithm) + " digest is in " + LocationText(dbDigest->at);
  } else if (!signatures.empty()) {
    reason = "no signature chains to a db certificate and no digest of it is in db";
  } else if (layout->certificateSize != 0) {
    reason = "its certificate table holds no readable entry, and no digest of it is in db";
  } else {
    reason = "unsigned, and no digest of it is in db";
  }
  // A dbx digest of the signature's own algorithm ends the walk before the service is asked.
  if (dbxDigest)
    for (Json &sig : signatures)
      if (sig["verdict"] == "not checked") sig["verdict"] = "not checked further: the image's digest is in dbx";
  const bool revoked = revokedBy.has_value() || dbxDigest.has_value();
  const bool trusted = (verifiedBy && tableAccounted) || dbDigest.has_value();
  const bool expected = !secureBoot || audit || (layout && !revoked && trusted);
  if (audit) reason = std::string("audit mode: the firmware records and runs it; without audit mode: ") + reason;
  if (allowed != expected) reason += " (the firmware answered " + platform::dxe::StatusName(status) + ")";

  return {digestJson, signatures, reason, revoked};
}

Json VerifyImage(const VerifySettings &settings, const std::string &file, const std::string &name,
                 const std::vector<uint8_t> &content) {
  // The board and service are destroyed before the platform.
  platform::Platform p;
  platform::dxe::DxeBoard board(p);
  platform::dxe::SignatureServiceModel service(p);
  std::unique_ptr<platform::dxe::MeasuredBoot> measured;
  if (settings.measure) {
    measured = std::make_unique<platform::dxe::MeasuredBoot>(p, *settings.measure);
    if (measured->Service().Install() != EFI_SUCCESS) throw std::runtime_error("the measurement service could not be installed");
  }
  settings.variables.Install(p.Vars());

  const OriginPath &origin = OriginOf(settings.origin);
  platform::dxe::DevicePathBytes device = DeviceOnly(origin.device);
  platform::dxe::DevicePathBytes path = device;
  if (settings.origin == ImageOriginKind::OptionRom) {
    path = platform::dxe::ParseDevicePathText(std::string(origin.device) + "/Offset(0x0," +
                                              platform::Hex(content.empty() ? 0 : content.size() - 1) + ")")
               .bytes;
    board.AddPci({WithEnd(device), EFI_PCI_IO_ATTRIBUTE_MEMORY, EFI_SUCCESS, 0, 2, 0, content}).Install();
  } else {
    AppendFileNode(path, name);
    path = WithEnd(path);
    if (settings.origin == ImageOriginKind::Fixed || settings.origin == ImageOriginKind::Removable) {
      platform::dxe::BlockDeviceModel::Config config;
      config.devicePath = WithEnd(device);
      config.removable = settings.origin == ImageOriginKind::Removable;
      config.blocks = 1;
      board.AddBlock(config).Install();
    }
  }

  Json image = {{"file", file}};
  if (board.Policy().Install() != EFI_SUCCESS || board.StatusCode().Install() != EFI_SUCCESS ||
      service.Install() != EFI_SUCCESS)
    throw std::runtime_error("the platform's services could not be installed");
  const platform::LoadedDriver warden = board.LoadWarden();
  if (!warden.started) throw std::runtime_error("Warden did not start: " + warden.error);
  if (platform::dxe::InstallVerificationTrigger(p) != EFI_SUCCESS)
    throw std::runtime_error("the verification trigger could not be installed");
  platform::dxe::SignalEndOfDxe(p);
  // An empty file is still a file: without a buffer the call would be a
  // policy question that no image verification answers.
  static const uint8_t kNothing = 0;
  const EFI_STATUS status = board.Security().FileAuthentication(path.data(), content.empty() ? &kNothing : content.data(),
                                                                content.size(), false);
  const bool allowed = status == EFI_SUCCESS;

  const auto *auditVariable = p.Vars().Find(u"AuditMode", gEfiGlobalVariableGuid);
  const bool audit = auditVariable != nullptr && !auditVariable->data.empty() && auditVariable->data[0] == 1;
  const auto *secureBootVariable = p.Vars().Find(u"SecureBoot", gEfiGlobalVariableGuid);
  const bool secureBoot =
      secureBootVariable == nullptr || secureBootVariable->data.empty() || secureBootVariable->data[0] != 0;
  VerdictExplanation why =
      ExplainVerdict(settings.variables, secureBoot, audit, content, service.Operations(), status);

  Json records = Json::array();
  for (const ExecutionRecord &r : ReadExecutionInfoTable(p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid)))
    records.push_back(ExecutionRecordJson(r));
  image["status"] = platform::dxe::StatusName(status);
  image["allowed"] = allowed;
  image["reason"] = why.reason;
  image["revoked"] = why.revoked;
  image["digests"] = why.digests;
  image["signatures"] = why.signatures;
  image["records"] = records;
  if (measured) image["measurement"] = MeasuredJson(*measured);
  return image;
}

}  // namespace fwsim
