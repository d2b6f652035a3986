// fwsim verify: would these EFI files run? Each file goes through Warden's
// Secure Boot verification in a fresh platform holding the db, dbx and dbt
// given, and the firmware's verdict comes back with the reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "Command.h"
#include "InputFile.h"
#include "Output.h"
#include "ReportOption.h"
#include "SignatureExplain.h"
#include "VerifyCommand.h"
#include "VerifyImage.h"
#include "VerifyWorkers.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

namespace fs = std::filesystem;
using platform::dxe::SecureBootDatabase;

// Every file verify reads, database or EFI file, is read whole up to
// kMaxInputFile: a longer one, or an endless device, is refused without being
// read on. An .auth file's signature is checked against --kek when given.
void LoadDatabase(platform::dxe::SecureBootVariables &variables, SecureBootDatabase database, const char *option,
                  const std::vector<std::string> &files, const SigningKeys &keys, std::vector<CheckReport> &checks) {
  for (const std::string &file : files) {
    const std::vector<uint8_t> content = ReadInput(file, option);
    try {
      variables.AddFile(database, content);
    } catch (const platform::dxe::SecureBootFileError &e) {
      throw CommandError(kExitBadInput, std::string(option) + " " + file + ": " + e.what());
    }
    if (platform::dxe::LooksLikeAuthenticatedWrite(content))
      checks.push_back(
          CheckAuthenticatedFile(option, file, content, platform::dxe::SignedVariableOf(database), keys, false).report);
  }
}

// A file that cannot be opened or has fewer than two bytes fails the read and counts as no match,
// so a directory search passes over it.
bool StartsWithMz(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {0, 0};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

std::vector<Input> ExpandInputs(const std::vector<std::string> &given) {
  std::vector<Input> inputs;
  for (const std::string &item : given) {
    std::error_code ec;
    if (!fs::is_directory(item, ec)) {
      if (!fs::exists(item, ec)) throw CommandError(kExitBadInput, "cannot read " + item + ": no such file");
      inputs.push_back({item, "\\" + fs::path(item).filename().string()});
      continue;
    }
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(item, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && StartsWithMz(it->path())) found.push_back(it->path());
    }
    if (ec) throw CommandError(kExitBadInput, "cannot search " + item + ": " + ec.message());
    // Nothing to verify is no verdict that everything boots.
    if (found.empty()) throw CommandError(kExitBadInput, item + ": no EFI file in it (none begins with \"MZ\")");
    std::sort(found.begin(), found.end());
    // The path below the directory as found: canonical paths would cost
    // system calls per component of every file.
    for (const fs::path &p : found) inputs.push_back({p.string(), "\\" + p.lexically_relative(item).string()});
  }
  return inputs;
}

namespace {

// Prints a string without JSON quotes, null as a dash, and other values as JSON text.
std::string Value(const Json &j) { return j.is_null() ? "-" : j.is_string() ? j.get<std::string>() : j.dump(); }

void PrintImage(const Json &image) {
  std::cout << image["file"].get<std::string>() << ": " << (image["allowed"].get<bool>() ? "allowed" : "refused")
            << " (" << image["status"].get<std::string>() << ")\n"
            << "  reason: " << image["reason"].get<std::string>() << "\n";
  for (const char *name : {"sha256", "sha384", "sha512"})
    std::cout << "  " << name << ": " << Value(image["digests"][name]) << "\n";
  for (const Json &s : image["signatures"]) {
    std::cout << "  signature " << s["index"] << " at offset " << s["offset"] << " (" << s["length"] << " bytes, type "
              << platform::Hex(s["type"].get<uint64_t>(), 4) << "): " << Value(s["verdict"]);
    if (s.contains("signer") && !s["signer"].is_null()) std::cout << "; signer \"" << Value(s["signer"]) << "\"";
    if (s.contains("digest_algorithm") && !s["digest_algorithm"].is_null())
      std::cout << ", " << Value(s["digest_algorithm"]);
    if (s.contains("decided_by") && !s["decided_by"].is_null())
      std::cout << "; " << Value(s["decided_by"]["entry_text"]) << " in " << Value(s["decided_by"]["database"])
                << " list " << s["decided_by"]["list"] << " entry " << s["decided_by"]["entry"];
    std::cout << "\n";
    if (const std::string timestamp = TimestampLine(s); !timestamp.empty())
      std::cout << "    timestamp: " << timestamp << "\n";
  }
  if (image.contains("measurement")) {
    const Json &m = image["measurement"];
    std::cout << "  measured on a fresh " << (m["tpm"] == "swtpm" ? "swtpm TPM 2.0" : "built-in PCR bank");
    if (!m["fallback_reason"].is_null()) std::cout << " (" << Value(m["fallback_reason"]) << ")";
    std::cout << "\n";
    if (!m["image_measured"].get<bool>())
      std::cout << (image["allowed"].get<bool>()
                        ? "    the image was not measured\n"
                        : "    the image was not measured: the firmware measures only the images it lets run\n");
    for (const Json &e : m["events"])
      std::cout << "    event: PCR " << e["pcr"] << " " << Value(e["event_type"]) << " " << Value(e["name"]) << "\n"
                << "      sha256 " << Value(e["sha256"]) << "\n      sha384 " << Value(e["sha384"]) << "\n";
    for (const Json &n : m["notes"]) std::cout << "    not measured: " << Value(n) << "\n";
    for (const char *pcr : {"4", "7"})
      std::cout << "    PCR " << pcr << " sha256 " << Value(m[std::string("pcr") + pcr]["sha256"]) << "\n    PCR "
                << pcr << " sha384 " << Value(m[std::string("pcr") + pcr]["sha384"]) << "\n";
  }
  if (image["records"].empty()) std::cout << "  execution information: no record added\n";
  for (const Json &r : image["records"]) {
    std::cout << "  execution information: " << Value(r["action"]) << " \"" << Value(r["name"]) << "\" "
              << Value(r["signature_type"]);
    if (r.contains("signature")) std::cout << " " << Value(r["signature"]);
    std::cout << "\n";
  }
}

int RunVerify(const VerifyOptions &o, const CommonOptions &common) {
  const SigningKeys keys = LoadSigningKeys(o.pk, o.kek);
  std::vector<CheckReport> checks = keys.checks;
  VerifySettings settings;
  LoadDatabase(settings.variables, SecureBootDatabase::Db, "--db", o.db, keys, checks);
  LoadDatabase(settings.variables, SecureBootDatabase::Dbx, "--dbx", o.dbx, keys, checks);
  LoadDatabase(settings.variables, SecureBootDatabase::Dbt, "--dbt", o.dbt, keys, checks);
  settings.variables.SetSecureBoot(o.secureBoot == "on" ? 1 : 0);
  if (o.audit) settings.variables.SetAuditMode(1);
  settings.origin = OriginKindFromName(o.origin);
  if (o.measure)
    settings.measure = o.tpm == "model" ? platform::dxe::TpmChoice::Model : platform::dxe::TpmChoice::Swtpm;
  const std::vector<Input> inputs = ExpandInputs(o.files);
  // One copy of Warden for every file, opened before the workers start so
  // they share it; each file starts it with its module state as at load. The
  // .efi build cannot stay resident: each file then loads a fresh copy.
  std::string notResident;
  const auto warden = platform::ResidentImage::Open(platform::Platform::DriverPath("Warden"), notResident);
  settings.warden = warden.get();
  if (!o.dbxUpdate.empty()) return RunVerifyUpdate(o, common, settings, keys, checks, inputs);

  const unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  // A file the tool refuses comes back as "refusal" (exit 3), a fault of the model as "fault" (exit 4).
  auto results = RunOnWorkers(inputs.size(), jobs, [&](size_t i) -> Json {
    const std::string &file = inputs[i].file;
    std::vector<uint8_t> content;
    try {
      content = ReadInput(file, "");
    } catch (const CommandError &e) {
      return Json{{"file", file}, {"refusal", e.what()}};
    }
    if (content.empty()) return Json{{"file", file}, {"refusal", file + ": empty file"}};
    try {
      return VerifyImage(settings, file, inputs[i].name, content);
    } catch (const std::exception &e) {
      return Json{{"file", file}, {"fault", e.what()}};
    }
  });

  Json images = Json::array();
  std::string fault;
  size_t refused = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i] && results[i]->contains("refusal")) throw CommandError(kExitBadInput, (*results[i])["refusal"]);
    if (!results[i] || results[i]->contains("fault")) {
      if (fault.empty())
        fault = inputs[i].file + ": " +
                (results[i] ? (*results[i])["fault"].get<std::string>() : "the worker verifying it died");
      continue;
    }
    if (!(*results[i])["allowed"].get<bool>()) ++refused;
    images.push_back(std::move(*results[i]));
  }
  if (!fault.empty()) throw CommandError(kExitInternal, fault);
  const int exit = refused == 0 ? kExitOk : kExitFailed;
  const Json out{{"images", images}, {"dbx", o.dbx}, {"authenticated_files", ChecksJson(checks)}};
  if (common.json) {
    PrintJson(out);
  } else {
    for (const CheckReport &check : checks) std::cout << check.line << "\n";
    for (const Json &image : images) PrintImage(image);
    std::cout << images.size() << (images.size() == 1 ? " image: " : " images: ") << images.size() - refused
              << " allowed, " << refused << " refused\n";
  }
  return WriteReport(common, "verify", out, exit);
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto o = std::make_shared<VerifyOptions>();
  command.add_option("--db", o->db, "a db file (.esl, .auth, efivarfs variable, DER or PEM certificate); repeatable")
      ->allow_extra_args(false);
  command.add_option("--dbx", o->dbx, "a dbx file, the same kinds; repeatable")->allow_extra_args(false);
  command.add_option("--dbt", o->dbt, "a dbt file, the same kinds; repeatable")->allow_extra_args(false);
  command
      .add_option("--kek", o->kek,
                  "a KEK: PEM or DER certificate, or .esl/.auth of X.509 entries; an .auth given for db, dbx, dbt "
                  "or --dbx-update must be signed by one (repeatable)")
      ->allow_extra_args(false)
      ->type_name("FILE");
  command.add_option("--pk", o->pk, "the PK, the same kinds; a --kek given as .auth must be signed by it (repeatable)")
      ->allow_extra_args(false)
      ->type_name("FILE");
  command
      .add_option("--dbx-update", o->dbxUpdate,
                  "a signed dbx update (.auth): every file is verified before and after it is applied to the "
                  "--dbx files, as the firmware applies it (repeatable, applied in order)")
      ->allow_extra_args(false)
      ->type_name("UPDATE.auth");
  command.add_flag("--audit", o->audit, "AuditMode = 1: refusals are recorded and the image runs");
  command.add_option("--secure-boot", o->secureBoot, "SecureBoot variable (default on)")
      ->check(CLI::IsMember({"on", "off"}))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  command.add_option("--origin", o->origin, "where the images come from (default fixed)")
      ->check(CLI::IsMember(OriginKindNames()))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  command.add_option("-j,--jobs", o->jobs, "images verified at once (default: every core)")
      ->check(CLI::Range(1u, 4096u))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  auto *measure = command.add_flag("--measure", o->measure,
                                   "also measure each image on a fresh TPM, as a boot option after ready-to-boot, and "
                                   "print the events and PCRs 4 and 7 "
                                   "(\"measurement\" in JSON)");
  command.add_option("--tpm", o->tpm, "with --measure: swtpm (default; the built-in bank when missing) or model")
      ->check(CLI::IsMember({"swtpm", "model"}))
      ->type_name("swtpm|model")
      ->needs(measure);
  command.add_flag("--json", common.json, "print {\"images\": [...]} as JSON");
  AddReportOption(command, common);
  command.add_option("EFIFILE", o->files, "EFI files, or directories searched for files that begin with \"MZ\"")
      ->required();
  return [o, &common] { return RunVerify(*o, common); };
}

Registration verify{{"verify", "would these EFI files run? Warden's Secure Boot verdict against a db, dbx and dbt",
                     "Loads Warden on the default platform with db, dbx and dbt from the files given (several\n"
                     "files of one database are appended in order), Secure Boot on unless --secure-boot off,\n"
                     "and asks FileAuthentication about each file as an image from a fixed disk (or --origin:\n"
                     "fixed, removable, option-rom, network, unknown). Each file runs in a fresh platform, on\n"
                     "all cores. Per file: allowed or refused and why (which signature, which certificate or\n"
                     "digest, from which database), its Authenticode SHA-256/384/512 digests and the image\n"
                     "execution information records the verification added.\n"
                     "Every file, database or EFI file, is read whole up to 256 MiB; a directory given as a\n"
                     "database, an empty EFI file, a longer or endless one (/dev/zero) and a directory with\n"
                     "no EFI file in it are refused by name before any image is verified.\n"
                     "An .auth file (--db, --dbx, --dbt, --kek) is checked as the firmware checks the write:\n"
                     "its PKCS#7 signature over the variable's name, vendor GUID, attributes, timestamp and data,\n"
                     "by a signer that chains to a --kek certificate (a KEK file: to --pk). Without those keys the\n"
                     "report says the signature was NOT checked; with them a file that fails is refused (exit 3).\n"
                     "--dbx-update UPDATE.auth: every file is verified with the --dbx files and again with the\n"
                     "update applied to them as the firmware applies it (appended, or replacing dbx when it is\n"
                     "not signed as an append write); the report lists first the files that stop booting, each\n"
                     "with the dbx entry that revokes it, then every file's verdict before and after.\n"
                     "Exit 0: every image allowed; 1: any refused; 2: bad command line; 3: a database or EFI\n"
                     "file cannot be read, is empty or too long, a directory holds no EFI file, or a database\n"
                     "file is malformed (with the offset and why), or an .auth file's signature is refused.\n"
                     "With --dbx-update: 5 when the update stops a file from booting that boots before it;\n"
                     "otherwise 0 or 1 as above, for the files after the update.\n",
                     Setup}};

}  // namespace
}  // namespace fwsim
