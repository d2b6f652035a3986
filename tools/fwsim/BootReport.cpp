#include "BootReport.h"

#include <iostream>

#include "CertificateText.h"
#include "board/VerifiedCertLocation.h"
#include "platform/core/Platform.h"
#include "platform/core/Text.h"

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace fwsim {
namespace {

using platform::dxe::SecureBootDatabase;

// One template serves both digest lengths, since N is deduced from the array type.
template <size_t N>
std::string Hex(const std::array<uint8_t, N> &digest) {
  return platform::HexBytes(digest.data(), digest.size());
}

// Which entry of db the location names: the offset of an entry's
// EFI_SIGNATURE_DATA, with the size of its list's entries.
void Locate(const platform::dxe::Scenario &scenario, SecureBootView::CertLocation &at) {
  if (!scenario.secureBoot) {
    at.where = "no db was given";
    return;
  }
  const auto &db = scenario.secureBoot->variables.Data(SecureBootDatabase::Db);
  const auto lists = platform::dxe::ParseSignatureLists(db);
  for (size_t l = 0; l < lists.size(); ++l) {
    for (size_t e = 0; e < lists[l].entries.size(); ++e) {
      if (lists[l].entries[e] != at.offset) continue;
      at.where = "db list " + std::to_string(l) + " entry " + std::to_string(e);
      if (at.size != lists[l].signatureSize)
        at.where += " (its list's entries are " + std::to_string(lists[l].signatureSize) + " bytes)";
      if (lists[l].type == gEfiCertX509Guid && lists[l].signatureSize > EFI_SIGNATURE_DATA_HEADER_SIZE)
        at.subject = CertificateSubject(db.data() + at.offset + EFI_SIGNATURE_DATA_HEADER_SIZE,
                                        lists[l].signatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE);
      return;
    }
  }
  at.where = "no entry of db starts at this offset";
}

}  // namespace

SecureBootView ReadSecureBootView(platform::Platform &platform, const platform::dxe::Scenario &scenario) {
  SecureBootView view;
  if (const void *table = platform.FindConfigurationTable(gEfiImageSecurityDatabaseGuid)) {
    view.tablePresent = true;
    view.records = ReadExecutionInfoTable(table);
  }
  if (const auto *location =
          static_cast<const VERIFIED_CERT_LOCATION *>(platform.FindConfigurationTable(gVerifiedCertLocationGuid))) {
    SecureBootView::CertLocation at{location->CertOffset, location->CertSize, "", ""};
    Locate(scenario, at);
    view.certLocation = at;
  }
  return view;
}

void PrintMeasured(const platform::dxe::MeasuredBootResult &m) {
  // Any kind other than "swtpm" is described as the built-in bank.
  std::cout << "\nMeasured boot on the " << (m.tpmKind == "swtpm" ? "swtpm TPM 2.0" : "built-in PCR bank") << "\n";
  if (!m.fallbackReason.empty()) std::cout << "  (" << m.fallbackReason << ")\n";
  std::cout << "Measurements: " << m.measurements.size() << "\n";
  for (const auto &e : m.measurements) {
    std::cout << "  PCR " << e.pcr << "  " << platform::dxe::EventTypeName(e.eventType) << "  " << e.name << "\n"
              << "    sha256 " << Hex(e.sha256) << "\n"
              << "    sha384 " << Hex(e.sha384) << "\n";
  }
  for (const auto &n : m.notes) std::cout << "  not measured: " << n << "\n";
  // An empty pcrs means the values could not be had, and pcrError is printed in their place. The
  // measurements above are still shown in that case.
  if (m.pcrs.empty()) {
    std::cout << "PCRs: " << m.pcrError << "\n";
    return;
  }
  std::cout << "PCRs at the end of the boot:\n";
  // The index into pcrs is the PCR number. The banks are printed one after the other, not
  // interleaved, so each can be compared as a block.
  for (size_t i = 0; i < m.pcrs.size(); ++i) std::cout << "  " << i << " sha256 " << Hex(m.pcrs[i].sha256) << "\n";
  for (size_t i = 0; i < m.pcrs.size(); ++i) std::cout << "  " << i << " sha384 " << Hex(m.pcrs[i].sha384) << "\n";
}

void PrintSecureBoot(const SecureBootView &view) {
  std::cout << "\nImage execution information table: ";
  // Does not return early, unlike the certificate location below: the two tables are independent,
  // and the second is reported even when the first is missing.
  if (!view.tablePresent) {
    std::cout << "not installed\n";
  } else {
    std::cout << view.records.size() << (view.records.size() == 1 ? " record\n" : " records\n");
    for (const auto &r : view.records) {
      std::cout << "  " << ExecutionActionName(r.action) << "  " << (r.name.empty() ? "(no name)" : r.name);
      // The type is present only when the record carried a readable signature list, so some lines
      // end after the name.
      if (r.signatureType) std::cout << "  " << SignatureTypeName(*r.signatureType);
      std::cout << "\n";
    }
  }
  std::cout << "VERIFIED_CERT_LOCATION: ";
  if (!view.certLocation) {
    std::cout << "not installed\n";
    return;
  }
  const auto &at = *view.certLocation;
  std::cout << "offset " << at.offset << ", size " << at.size << ": " << at.where;
  if (!at.subject.empty()) std::cout << ", certificate \"" << at.subject << "\"";
  std::cout << "\n";
}

Json MeasurementJson(const platform::dxe::Measurement &e) {
  return {{"pcr", e.pcr},
          {"event_type", platform::dxe::EventTypeName(e.eventType)},
          {"sha256", Hex(e.sha256)},
          {"sha384", Hex(e.sha384)},
          {"name", e.name}};
}

// These overloads give other files access to Hex, which is local to this one.
std::string DigestHex(const platform::dxe::Sha256Digest &d) { return Hex(d); }
std::string DigestHex(const platform::dxe::Sha384Digest &d) { return Hex(d); }

void AddMeasuredJson(Json &out, const platform::dxe::MeasuredBootResult &m) {
  Json measurements = Json::array();
  for (const auto &e : m.measurements) measurements.push_back(MeasurementJson(e));
  out["measurements"] = measurements;
  // Stays null when no PCR values exist, so a consumer can tell that from an object with digests
  // in it.
  Json pcrs = nullptr;
  if (!m.pcrs.empty()) {
    Json sha256 = Json::object(), sha384 = Json::object();
    for (size_t i = 0; i < m.pcrs.size(); ++i) {
      // PCR numbers become string keys, so PCR 7's value is found at pcrs.sha256["7"].
      sha256[std::to_string(i)] = Hex(m.pcrs[i].sha256);
      sha384[std::to_string(i)] = Hex(m.pcrs[i].sha384);
    }
    pcrs = Json{{"sha256", sha256}, {"sha384", sha384}};
  }
  out["pcrs"] = pcrs;
  // Empty strings in the result mean "nothing to report" and are written as null, not as "".
  out["tpm"] = Json{{"kind", m.tpmKind},
                    {"fallback_reason", m.fallbackReason.empty() ? Json(nullptr) : Json(m.fallbackReason)},
                    {"pcr_error", m.pcrError.empty() ? Json(nullptr) : Json(m.pcrError)}};
  out["measurement_notes"] = m.notes;
}

void AddSecureBootJson(Json &out, const SecureBootView &view) {
  Json records = nullptr;
  if (view.tablePresent) {
    records = Json::array();
    for (const auto &r : view.records) records.push_back(ExecutionRecordJson(r));
  }
  out["execution_info"] = records;
  Json location = nullptr;
  if (view.certLocation) {
    const auto &at = *view.certLocation;
    location = Json{{"offset", at.offset},
                    {"size", at.size},
                    {"entry", at.where},
                    {"subject", at.subject.empty() ? Json(nullptr) : Json(at.subject)}};
  }
  out["verified_cert_location"] = location;
}

}  // namespace fwsim
