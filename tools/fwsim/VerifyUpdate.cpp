// fwsim verify --dbx-update: which files stop booting when a signed dbx
// update is applied. Every file is verified twice, each time in a fresh
// platform: with the dbx given, and with the update applied to it as the
// firmware applies it; the files allowed before and refused after come
// first, each with the dbx entry that revokes it.
#include <iostream>
#include <thread>

#include "DatabaseChangeText.h"
#include "InputFile.h"
#include "ReportOption.h"
#include "SignatureExplain.h"
#include "VerifyCommand.h"
#include "VerifyWorkers.h"
#include "platform/secureboot/SignatureDatabaseMerge.h"

namespace fwsim {
namespace {

namespace dxe = platform::dxe;
using dxe::SecureBootDatabase;

struct AppliedUpdate {
  std::string file;
  dxe::DatabaseChange change;
  bool append;
  std::string line;  // the signature check
};

std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The dbx entry that refuses the image after the update: the one that
// revokes a signature, else the one that holds a digest of the image.
Json RevokingEntry(const Json &image, const dxe::SecureBootVariables &after, const dxe::SecureBootBytes &beforeDbx) {
  std::optional<std::pair<size_t, size_t>> at;  // list, entry
  std::string text;
  for (const Json &s : image["signatures"]) {
    if (!s.contains("decided_by") || !s["decided_by"].is_object()) continue;
    const Json &d = s["decided_by"];
    if (d.value("database", "") != "dbx") continue;
    text = d.value("entry_text", "");
    at = {d["list"].get<size_t>(), d["entry"].get<size_t>()};
    break;
  }
  static const std::pair<const char *, const EFI_GUID *> kDigests[] = {
      {"sha256", &gEfiCertSha256Guid}, {"sha384", &gEfiCertSha384Guid}, {"sha512", &gEfiCertSha512Guid}};
  for (const auto &[name, type] : kDigests) {
    if (at) break;
    const Json &digest = image["digests"][name];
    if (!digest.is_string()) continue;
    if (const auto l = FindEntry(after, SecureBootDatabase::Dbx, FromHex(digest.get<std::string>()), type))
      at = {l->list, l->entry};
  }
  if (!at) return nullptr;
  const std::vector<dxe::DatabaseEntry> entries = dxe::DatabaseEntries(after.Data(SecureBootDatabase::Dbx));
  const std::vector<dxe::DatabaseEntry> old = dxe::DatabaseEntries(beforeDbx);
  for (const dxe::DatabaseEntry &e : entries) {
    if (e.list != at->first || e.entry != at->second) continue;
    Json j{{"database", "dbx"}};
    j.update(EntryJson(e));
    if (!text.empty()) j["entry_text"] = text;
    bool wasThere = false;
    for (const dxe::DatabaseEntry &o : old) wasThere = wasThere || (o.type == e.type && o.bytes == e.bytes);
    j["added_by_update"] = !wasThere;
    return j;
  }
  return nullptr;
}

std::vector<AppliedUpdate> ApplyUpdates(const VerifyOptions &o, const SigningKeys &keys,
                                        dxe::SecureBootVariables &variables, std::vector<CheckReport> &checks) {
  std::vector<AppliedUpdate> applied;
  for (const std::string &file : o.dbxUpdate) {
    const std::vector<uint8_t> content = ReadInput(file, "--dbx-update");
    if (!dxe::LooksLikeAuthenticatedWrite(content))
      throw CommandError(kExitBadInput, "--dbx-update " + file +
                                            ": not an .auth file (EFI_VARIABLE_AUTHENTICATION_2 with a PKCS#7 "
                                            "signature): a firmware takes a dbx update only signed");
    const AuthenticatedFileCheck check =
        CheckAuthenticatedFile("--dbx-update", file, content, dxe::SignedVariable::Dbx, keys, true);
    checks.push_back(check.report);
    const bool append = check.verdict.Append();
    dxe::DatabaseChange change =
        dxe::ApplyDatabaseWrite(variables.Data(SecureBootDatabase::Dbx), check.write.data, append);
    variables.SetLists(SecureBootDatabase::Dbx, change.value);
    applied.push_back({file, std::move(change), append, check.report.line});
  }
  return applied;
}

std::string Verdict(const Json &image) { return image["allowed"].get<bool>() ? "allowed" : "refused"; }

}  // namespace

int RunVerifyUpdate(const VerifyOptions &o, const CommonOptions &common, const VerifySettings &before,
                    const SigningKeys &keys, std::vector<CheckReport> checks, const std::vector<Input> &inputs) {
  VerifySettings after = before;
  const std::vector<AppliedUpdate> applied = ApplyUpdates(o, keys, after.variables, checks);

  // Jobs 0..n-1 verify before the update, n..2n-1 after it.
  const size_t n = inputs.size();
  const unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  auto results = RunOnWorkers(2 * n, jobs, [&](size_t i) -> Json {
    const Input &input = inputs[i % n];
    std::vector<uint8_t> content;
    try {
      content = ReadInput(input.file, "");
    } catch (const CommandError &e) {
      return Json{{"file", input.file}, {"refusal", e.what()}};
    }
    if (content.empty()) return Json{{"file", input.file}, {"refusal", input.file + ": empty file"}};
    try {
      return VerifyImage(i < n ? before : after, input.file, input.name, content);
    } catch (const std::exception &e) {
      return Json{{"file", input.file}, {"fault", e.what()}};
    }
  });
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i] && results[i]->contains("refusal")) throw CommandError(kExitBadInput, (*results[i])["refusal"]);
    if (!results[i] || results[i]->contains("fault"))
      throw CommandError(kExitInternal,
                         inputs[i % n].file + ": " +
                             (results[i] ? (*results[i])["fault"].get<std::string>() : "the worker verifying it died"));
  }

  const dxe::SecureBootBytes &beforeDbx = before.variables.Data(SecureBootDatabase::Dbx);
  Json images = Json::array(), stopBooting = Json::array();
  size_t stops = 0, bothAllowed = 0, bothRefused = 0, nowAllowed = 0;
  for (size_t i = 0; i < n; ++i) {
    const Json &was = *results[i];
    Json image = *results[n + i];
    const bool allowedBefore = was["allowed"].get<bool>(), allowedAfter = image["allowed"].get<bool>();
    image["before"] = Json{
        {"status", was["status"]}, {"allowed", was["allowed"]}, {"revoked", was["revoked"]}, {"reason", was["reason"]}};
    image["stops_booting"] = allowedBefore && !allowedAfter;
    if (allowedBefore && !allowedAfter) {
      ++stops;
      stopBooting.push_back(Json{{"file", image["file"]},
                                 {"reason", image["reason"]},
                                 {"revoked_by", RevokingEntry(image, after.variables, beforeDbx)}});
    }
    bothAllowed += allowedBefore && allowedAfter;
    bothRefused += !allowedBefore && !allowedAfter;
    nowAllowed += !allowedBefore && allowedAfter;
    images.push_back(std::move(image));
  }

  Json changes = Json::array();
  for (const AppliedUpdate &u : applied) {
    Json c{{"file", u.file}};
    c.update(ChangeJson(u.change, u.append));
    changes.push_back(c);
  }
  const Json out{{"images", images},
                 {"dbx", o.dbx},
                 {"authenticated_files", ChecksJson(checks)},
                 {"dbx_update", Json{{"files", o.dbxUpdate}, {"changes", changes}, {"stop_booting", stopBooting}}}};
  // Without a file that stops booting, the verdicts after the update decide as in a plain run.
  const int exit = stops != 0 ? kExitStopsBooting : bothRefused != 0 ? kExitFailed : kExitOk;
  if (common.json) {
    PrintJson(out);
    return WriteReport(common, "verify", out, exit);
  }
  for (size_t i = 0; i < checks.size() - applied.size(); ++i) std::cout << checks[i].line << "\n";
  for (const AppliedUpdate &u : applied) {
    std::cout << u.line << "\n";
    PrintChange(std::cout, u.change, "dbx", u.append);
  }
  if (stopBooting.empty())
    std::cout << "these files stop booting after the update: none\n";
  else
    std::cout << "these files stop booting after the update (" << stops << "):\n";
  for (const Json &s : stopBooting) {
    std::cout << "  " << s["file"].get<std::string>() << ": ";
    const Json &by = s["revoked_by"];
    if (by.is_null())
      std::cout << "refused (" << s["reason"].get<std::string>() << ")\n";
    else
      std::cout << "revoked by dbx list " << by["list"] << " entry " << by["entry"] << ": "
                << by["entry_text"].get<std::string>()
                << (by["added_by_update"].get<bool>() ? " (added by the update)" : "") << "\n";
  }
  std::cout << "every file, before and after the update:\n";
  for (const Json &image : images) {
    const Json &was = image["before"];
    std::cout << "  " << image["file"].get<std::string>() << ": " << Verdict(was) << " -> " << Verdict(image) << "\n";
    if (was["reason"] == image["reason"]) {
      std::cout << "    before and after: " << image["reason"].get<std::string>() << "\n";
    } else {
      std::cout << "    before: " << was["reason"].get<std::string>() << "\n"
                << "    after: " << image["reason"].get<std::string>() << "\n";
    }
  }
  std::cout << n << (n == 1 ? " image: " : " images: ") << stops
            << (stops == 1 ? " stops booting, " : " stop booting, ") << bothAllowed << " allowed before and after, "
            << bothRefused << " refused before and after";
  if (nowAllowed != 0) std::cout << ", " << nowAllowed << " allowed only after";
  std::cout << "\n";
  return WriteReport(common, "verify", out, exit);
}

}  // namespace fwsim
