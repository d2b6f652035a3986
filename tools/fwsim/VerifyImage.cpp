#include "VerifyImage.h"

#include <optional>

#include "BesideThread.h"
#include "BootReport.h"
#include "ExecutionInfoTable.h"
#include "SignatureExplain.h"
#include "platform/core/Text.h"
#include "platform/scenario/BootReplay.h"
#include "platform/scenario/DevicePathParser.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/measure/MeasuredBoot.h"
#include "platform/secureboot/SignatureService.h"
#include "platform/secureboot/SignatureServiceRanges.h"

namespace fwsim {
namespace {

namespace au = platform::dxe::authenticode;
using platform::dxe::SecureBootDatabase;
using Bytes = std::vector<uint8_t>;

struct OriginPath {
  const char *name;
  ImageOriginKind kind;
  const char *device;  // the device the file lies on
};
// The first row is also the fallback of OriginOf, and OriginKindNames lists the names in this
// order.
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

// Drops the four-byte end node so that more nodes can be appended; WithEnd puts it back. The text
// must parse to a path that ends in such a node.
platform::dxe::DevicePathBytes DeviceOnly(const char *text) {
  platform::dxe::DevicePathBytes bytes = platform::dxe::ParseDevicePathText(text).bytes;
  bytes.resize(bytes.size() - 4);  // without End Entire
  return bytes;
}

// The end node is type 0x7F, subtype 0xFF and length 4, low byte first. A path handed to the
// firmware or a device model needs it as its terminator.
platform::dxe::DevicePathBytes WithEnd(platform::dxe::DevicePathBytes bytes) {
  bytes.insert(bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return bytes;
}

// A media file-path node: the name as UTF-16, '/' as '\'.
void AppendFileNode(platform::dxe::DevicePathBytes &path, const std::string &name) {
  std::u16string text;
  // The cast keeps bytes above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : name) text.push_back(c == '/' ? u'\\' : static_cast<unsigned char>(c));
  // Four header bytes plus two for each unit, terminator included: "a/b.efi" has 7 units, so 4 + 8
  // * 2 = 20.
  const size_t length = 4 + (text.size() + 1) * 2;
  // The node's length field has 16 bits. A longer name is cut to 32764 units, which gives 4 +
  // 32765 * 2 = 65534, the largest even length that fits.
  if (length > 0xFFFF) text.resize((0xFFFF - 6) / 2);
  const size_t fitted = 4 + (text.size() + 1) * 2;
  // Media type, file-path subtype, then the length with its low byte first: 20 is written as 0x14,
  // 0x00.
  path.insert(path.end(), {0x04, 0x04, static_cast<uint8_t>(fitted & 0xFF), static_cast<uint8_t>(fitted >> 8)});
  for (char16_t u : text) path.insert(path.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
  path.insert(path.end(), {0, 0});
}

struct DigestHit {
  const char *algorithm;
  Location at;
};

std::optional<DigestHit> DigestIn(const platform::dxe::SecureBootVariables &variables, SecureBootDatabase database,
                                  const std::vector<Bytes> &values) {
  static const EFI_GUID *const kTypes[] = {&gEfiCertSha256Guid, &gEfiCertSha384Guid, &gEfiCertSha512Guid};
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    if (auto at = FindEntry(variables, database, values[i], kTypes[i])) return DigestHit{kReferenceDigestNames[i], *at};
  }
  return std::nullopt;
}

// "sha256" becomes "SHA256" and then "SHA-256". The name needs at least three characters, since
// substr throws past the end.
std::string Upper(const char *algorithm) {
  std::string out = algorithm;
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out.substr(0, 3) + "-" + out.substr(3);
}

Json PcrJson(platform::dxe::MeasuredBoot &m, unsigned pcr) {
  platform::dxe::PcrValue value;
  if (!m.UsedTpm().Read(pcr, &value))
    throw std::runtime_error("PCR " + std::to_string(pcr) + " cannot be read: " + m.UsedTpm().Error());
  return Json{{"sha256", DigestHex(value.sha256)}, {"sha384", DigestHex(value.sha384)}};
}

// The events of the boot (the platform's and the image's) and PCRs 4 and 7 afterwards.
Json MeasuredJson(platform::dxe::MeasuredBoot &m) {
  Json events = Json::array();
  for (const auto &e : m.Service().Measurements()) events.push_back(MeasurementJson(e));
  bool imageMeasured = false;
  for (const auto &call : m.Service().PeImageCalls()) imageMeasured = imageMeasured || call.status == EFI_SUCCESS;
  return Json{{"tpm", m.UsedTpm().Kind()},
              {"fallback_reason", m.FallbackReason().empty() ? Json(nullptr) : Json(m.FallbackReason())},
              {"events", events},
              {"image_measured", imageMeasured},
              {"notes", m.Service().Notes()},
              {"pcr4", PcrJson(m, 4)},
              {"pcr7", PcrJson(m, 7)}};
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

// An unlisted name gives Fixed without any error; a caller that wants to reject it must check
// OriginKindNames first.
ImageOriginKind OriginKindFromName(const std::string &name) {
  for (const OriginPath &o : kOrigins)
    if (name == o.name) return o.kind;
  return ImageOriginKind::Fixed;
}

VerdictExplanation ExplainVerdict(const platform::dxe::SecureBootVariables &variables, bool secureBoot, bool audit,
                                  const std::vector<uint8_t> &content,
                                  const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                                  EFI_STATUS status) {
  return ExplainVerdict(variables, secureBoot, audit, content, ReadReference(content), operations, status);
}

namespace {

// The signatures of the table as the tool reads them and what the firmware
// asked about each; tableAccounted: the entries cover the table exactly.
struct SignatureViews {
  std::vector<SignatureView> views;
  Json json = Json::array();
  bool tableAccounted = true;
  std::optional<size_t> revoked, verified, changed;  // the first signature of each kind
};

SignatureViews ExplainSignatures(const platform::dxe::SecureBootVariables &variables, const ReferenceReading &reference,
                                 const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations) {
  SignatureViews out;
  const auto &layout = reference.layout;
  if (!layout) return out;
  // The image's digest of each algorithm a signature names.
  const ImageDigest imageDigest = [&](const std::string &algorithm) -> Bytes {
    for (size_t i = 0; i < 3; ++i)
      if (algorithm == kReferenceDigestNames[i]) return reference.digests[i];
    return au::RangesDigest(layout->ranges, algorithm);
  };
  const auto &entries = reference.entries;
  uint64_t covered = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    out.views.push_back(ExplainSignature(variables, entries[i], reference.signatures[i], i, operations, imageDigest));
    out.json.push_back(out.views.back().json);
    covered = (entries[i].offset - layout->certificateOffset) + ((entries[i].length + 7ull) & ~7ull);
  }
  out.tableAccounted = covered == layout->certificateSize;
  const auto first = [&](auto &&test) -> std::optional<size_t> {
    for (size_t i = 0; i < out.views.size(); ++i)
      if (test(out.views[i])) return i;
    return std::nullopt;
  };
  out.revoked = first([](const SignatureView &v) { return v.revokedBy.has_value(); });
  out.verified = first([](const SignatureView &v) { return v.verified; });
  // Changed after signing: a signature's digest differs and none matches the image.
  out.changed = first([](const SignatureView &v) { return v.digestMatches == true; })
                    ? std::nullopt
                    : first([](const SignatureView &v) { return v.digestMatches == false; });
  return out;
}

// The reason, from what the firmware did and what the databases hold, in the
// firmware's order of deciding.
std::string ReasonText(const ReferenceReading &reference, const SignatureViews &s, bool secureBoot, bool audit,
                       const std::optional<DigestHit> &dbxDigest, const std::optional<DigestHit> &dbDigest) {
  const auto &layout = reference.layout;
  const std::string &layoutError = reference.layoutError;
  const std::vector<SignatureView> &views = s.views;
  const std::optional<size_t> &revokedIndex = s.revoked, &verifiedIndex = s.verified, &changedIndex = s.changed;
  const bool tableAccounted = s.tableAccounted;
  const Json &signatures = s.json;
  std::string reason;
  if (!secureBoot && !audit) {
    reason = "Secure Boot is off: the firmware runs every image";
  } else if (!layout) {
    reason = "not a PE image the firmware can verify (" + layoutError + ")";
  } else if (revokedIndex) {
    const SignatureView &v = views[*revokedIndex];
    reason = "signature " + std::to_string(*revokedIndex) + " is revoked: its " +
             (v.revokedBy->at ? v.revokedBy->what + " is in " + LocationText(*v.revokedBy->at)
                              : std::string("signer is in dbx")) +
             RevocationDetail(v);
  } else if (dbxDigest) {
    reason = "its " + Upper(dbxDigest->algorithm) + " digest is in " + LocationText(dbxDigest->at);
  } else if (verifiedIndex) {
    const SignatureView &v = views[*verifiedIndex];
    reason = "signature " + std::to_string(*verifiedIndex) + " chains to the " +
             (v.verifiedAt ? v.verifiedWhat + " in " + LocationText(*v.verifiedAt) : std::string("db")) +
             ExemptionText(v);
    if (!tableAccounted) reason += ", but the certificate table holds bytes no entry accounts for";
  } else if (dbDigest) {
    reason = "its " + Upper(dbDigest->algorithm) + " digest is in " + LocationText(dbDigest->at);
  } else if (changedIndex) {
    reason = "the image was modified after signing: the digest in signature " + std::to_string(*changedIndex) +
             " differs from the image's";
  } else if (!signatures.empty()) {
    reason = "no signature chains to a db certificate and no digest of it is in db";
  } else if (layout->certificateSize != 0) {
    reason = "its certificate table holds no readable entry, and no digest of it is in db";
  } else {
    reason = "unsigned, and no digest of it is in db";
  }
  return reason;
}

}  // namespace

VerdictExplanation ExplainVerdict(const platform::dxe::SecureBootVariables &variables, bool secureBoot, bool audit,
                                  const std::vector<uint8_t> &content, const ReferenceReading &reference,
                                  const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                                  EFI_STATUS status) {
  const bool allowed = status == EFI_SUCCESS;
  const std::vector<Bytes> &digests = reference.digests;
  Json digestJson = Json::object();
  for (size_t i = 0; i < 3; ++i)
    digestJson[kReferenceDigestNames[i]] =
        digests[i].empty() ? Json(nullptr) : Json(platform::HexBytes(digests[i].data(), digests[i].size()));
  SignatureViews s = ExplainSignatures(variables, reference, operations);
  const auto dbxDigest = DigestIn(variables, SecureBootDatabase::Dbx, digests);
  const auto dbDigest = DigestIn(variables, SecureBootDatabase::Db, digests);
  std::string reason = ReasonText(reference, s, secureBoot, audit, dbxDigest, dbDigest);
  Json signatures = s.json;
  // A dbx digest of the signature's own algorithm ends the walk before the service is asked.
  if (dbxDigest)
    for (Json &sig : signatures)
      if (sig["verdict"] == "not checked") sig["verdict"] = "not checked further: the image's digest is in dbx";
  const bool revoked = s.revoked.has_value() || dbxDigest.has_value();
  const bool trusted = (s.verified && s.tableAccounted) || dbDigest.has_value();
  const bool expected = !secureBoot || audit || (reference.layout && !revoked && trusted);
  if (audit) reason = std::string("audit mode: the firmware records and runs it; without audit mode: ") + reason;
  if (allowed != expected) reason += " (the firmware answered " + platform::dxe::StatusName(status) + ")";

  return {digestJson, signatures, reason, revoked};
}

namespace {

// The device the image comes from, on the board, and the image's path on it:
// an option ROM as a PCI device's Offset node, a file on a block device.
platform::dxe::DevicePathBytes PlaceImage(platform::dxe::DxeBoard &board, ImageOriginKind kind, const std::string &name,
                                          const std::vector<uint8_t> &content) {
  const OriginPath &origin = OriginOf(kind);
  const platform::dxe::DevicePathBytes device = DeviceOnly(origin.device);
  if (kind == ImageOriginKind::OptionRom) {
    board.AddPci({WithEnd(device), EFI_PCI_IO_ATTRIBUTE_MEMORY, EFI_SUCCESS, 0, 2, 0, content}).Install();
    return platform::dxe::ParseDevicePathText(std::string(origin.device) + "/Offset(0x0," +
                                              platform::Hex(content.empty() ? 0 : content.size() - 1) + ")")
        .bytes;
  }
  platform::dxe::DevicePathBytes path = device;
  AppendFileNode(path, name);
  if (kind == ImageOriginKind::Fixed || kind == ImageOriginKind::Removable) {
    platform::dxe::BlockDeviceModel::Config config;
    config.devicePath = WithEnd(device);
    config.removable = kind == ImageOriginKind::Removable;
    config.blocks = 1;
    board.AddBlock(config).Install();
  }
  return WithEnd(path);
}

// Secure Boot is on unless the variable says 0.
bool SecureBootOn(platform::Platform &p) {
  const auto *v = p.Vars().Find(u"SecureBoot", gEfiGlobalVariableGuid);
  return v == nullptr || v->data.empty() || v->data[0] != 0;
}

}  // namespace

Json VerifyImage(const VerifySettings &settings, const std::string &file, const std::string &name,
                 const std::vector<uint8_t> &content) {
  // The host's own reading of the file, made while the firmware verifies it:
  // it shares nothing with the platform. It is waited for on every path.
  Beside<ReferenceReading> reference([&content] { return ReadReference(content); });
  // The board and service are destroyed before the platform.
  platform::Platform p;
  platform::dxe::DxeBoard board(p);
  platform::dxe::SignatureServiceModel service(p);
  std::unique_ptr<platform::dxe::MeasuredBoot> measured;
  if (settings.measure) {
    measured = std::make_unique<platform::dxe::MeasuredBoot>(p, *settings.measure);
    if (measured->Service().Install() != EFI_SUCCESS)
      throw std::runtime_error("the measurement service could not be installed");
  }
  settings.variables.Install(p.Vars());
  if (measured) measured->Firmware().AtStart();

  const platform::dxe::DevicePathBytes path = PlaceImage(board, settings.origin, name, content);

  Json image = {{"file", file}};
  if (board.Policy().Install() != EFI_SUCCESS || board.StatusCode().Install() != EFI_SUCCESS ||
      service.Install() != EFI_SUCCESS)
    throw std::runtime_error("the platform's services could not be installed");
  const platform::LoadedDriver warden = settings.warden != nullptr ? settings.warden->Start(p) : board.LoadWarden();
  if (!warden.started) throw std::runtime_error("Warden did not start: " + warden.error);
  if (platform::dxe::InstallVerificationTrigger(p) != EFI_SUCCESS)
    throw std::runtime_error("the verification trigger could not be installed");
  platform::dxe::SignalEndOfDxe(p);
  // Measured as a boot option is: after ready-to-boot and its separators.
  if (measured) {
    platform::dxe::SignalReadyToBoot(p);
    measured->Firmware().AtReadyToBoot();
  }
  // An empty file is still a file: without a buffer the call would be a
  // policy question that no image verification answers.
  static const uint8_t kNothing = 0;
  const EFI_STATUS status = board.Security().FileAuthentication(
      path.data(), content.empty() ? &kNothing : content.data(), content.size(), false);
  const bool allowed = status == EFI_SUCCESS;

  const auto *auditVariable = p.Vars().Find(u"AuditMode", gEfiGlobalVariableGuid);
  const bool audit = auditVariable != nullptr && !auditVariable->data.empty() && auditVariable->data[0] == 1;
  const VerdictExplanation why = ExplainVerdict(settings.variables, SecureBootOn(p), audit, content, reference.Get(),
                                                service.Operations(), status);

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
