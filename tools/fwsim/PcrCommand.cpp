// fwsim pcr predict: the PCR 4 and PCR 7 values that booting a chain of EFI
// files will leave on a machine with these Secure Boot variables, before and
// after a dbx update, with the event logs. The chain is booted on the model
// (the platform's firmware measurements, Warden's verification and the
// measurement service on the built-in PCR bank), not computed apart from it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "AuthenticatedFiles.h"
#include "BootReport.h"
#include "InputFile.h"
#include "Command.h"
#include "Output.h"
#include "platform/measure/ChainBoot.h"
#include "platform/secureboot/SignatureDatabaseMerge.h"
#include "platform/scenario/BootReplay.h"
#include "platform/core/Files.h"

namespace fwsim {
namespace {

namespace fs = std::filesystem;
using platform::dxe::ChainBootResult;
using platform::dxe::SecureBootBytes;
using platform::dxe::SecureBootDatabase;

constexpr unsigned kReported[] = {4, 7};

struct PredictOptions {
  std::string pk, kek, db, dbx, dbt, dbxUpdate, eventLog;
  std::vector<std::string> files;
};

// A variable's data from a database file of any kind fwsim verify reads.
SecureBootBytes ReadVariable(const std::string &option, const std::string &file) {
  try {
    return platform::dxe::ReadDatabaseFile(ReadInput(file, option)).lists;
  } catch (const platform::dxe::SecureBootFileError &e) {
    throw CommandError(kExitBadInput, option + " " + file + ": " + e.what());
  }
}

// What the update did to dbx.
struct DbxUpdate {
  SecureBootBytes dbx;
  bool append = true;
  size_t added = 0, alreadyPresent = 0;
  CheckReport check;
  bool checked = false;
};

// The update checked and applied as fwsim dbx apply does: its signature
// against the KEK given (--kek is the machine's KEK variable, the keys that
// sign a dbx write), then merged into dbx or replacing it, as the signed
// attributes say.
DbxUpdate ApplyDbxUpdate(const SecureBootBytes &dbx, const std::string &file, const SigningKeys &keys) {
  std::vector<uint8_t> content = ReadInput(file, "--dbx-update");
  // An efivarfs write puts the attributes before the .auth; the signed
  // attributes inside it are the ones that count.
  if (!platform::dxe::LooksLikeAuthenticatedWrite(content) && content.size() > 4 &&
      platform::dxe::LooksLikeAuthenticatedWrite(std::span<const uint8_t>(content).subspan(4)))
    content.erase(content.begin(), content.begin() + 4);
  if (!platform::dxe::LooksLikeAuthenticatedWrite(content))
    throw CommandError(kExitBadInput, "--dbx-update " + file +
                                          ": not an .auth file (EFI_VARIABLE_AUTHENTICATION_2 with a PKCS#7 "
                                          "signature): a firmware takes a dbx update only signed");
  const AuthenticatedFileCheck check =
      CheckAuthenticatedFile("--dbx-update", file, content, platform::dxe::SignedVariable::Dbx, keys, true);
  DbxUpdate out;
  out.append = check.verdict.Append();
  const platform::dxe::DatabaseChange change = platform::dxe::ApplyDatabaseWrite(dbx, check.write.data, out.append);
  out.dbx = change.value;
  out.added = change.added.size();
  out.alreadyPresent = change.alreadyThere.size();
  out.check = check.report;
  out.checked = check.checked;
  return out;
}

struct Inputs {
  std::optional<SecureBootBytes> pk, kek, db, dbt;
  SecureBootBytes dbx;
  std::vector<platform::dxe::ChainFile> chain;
};

platform::dxe::ChainVariables Variables(const Inputs &in, const SecureBootBytes &dbx) {
  platform::dxe::ChainVariables v;
  v.pk = in.pk;
  v.kek = in.kek;
  if (in.db) v.databases.AddLists(SecureBootDatabase::Db, *in.db);
  v.databases.AddLists(SecureBootDatabase::Dbx, dbx);
  if (in.dbt) v.databases.AddLists(SecureBootDatabase::Dbt, *in.dbt);
  v.databases.SetSecureBoot(1);
  return v;
}

ChainBootResult Boot(const Inputs &in, const SecureBootBytes &dbx) {
  try {
    return platform::dxe::BootChain(Variables(in, dbx), in.chain);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitInternal, e.what());
  }
}

// FILE for a lone log; FILE's stem with ".before" or ".after" before its
// extension for the two logs of an update.
std::string LogName(const std::string &file, const char *state) {
  if (state == nullptr) return file;
  fs::path p(file);
  return (p.parent_path() / (p.stem().string() + "." + state + p.extension().string())).string();
}

Json PcrsJson(const ChainBootResult &r) {
  Json sha256 = Json::object(), sha384 = Json::object();
  for (unsigned pcr : kReported) {
    sha256[std::to_string(pcr)] = DigestHex(r.pcrs.at(pcr).sha256);
    sha384[std::to_string(pcr)] = DigestHex(r.pcrs.at(pcr).sha384);
  }
  return Json{{"sha256", sha256}, {"sha384", sha384}};
}

Json StateJson(const Inputs &in, const PredictOptions &o, const ChainBootResult &r, const std::string &log) {
  Json chain = Json::array();
  for (size_t i = 0; i < in.chain.size(); ++i) {
    Json f{{"file", o.files[i]}};
    f["status"] = i < r.statuses.size() ? Json(platform::dxe::StatusName(r.statuses[i])) : Json(nullptr);
    f["allowed"] = i < r.statuses.size() && r.statuses[i] == EFI_SUCCESS;
    chain.push_back(f);
  }
  Json events = Json::array();
  for (const auto &m : r.measurements) events.push_back(MeasurementJson(m));
  return Json{{"pcrs", PcrsJson(r)},
              {"chain", chain},
              {"stopped_at", r.stoppedAt ? Json(o.files[*r.stoppedAt]) : Json(nullptr)},
              {"events", events},
              {"notes", r.notes},
              {"event_log", log.empty() ? Json(nullptr) : Json(log)}};
}

void PrintState(const char *title, const Json &state) {
  std::cout << title << "\n";
  for (const Json &f : state["chain"])
    if (!f["status"].is_null() && !f["allowed"].get<bool>())
      std::cout << "  the firmware refuses " << f["file"].get<std::string>() << " (" << f["status"].get<std::string>()
                << "): the boot stops there; the values are those it leaves\n";
  for (const char *bank : {"sha256", "sha384"})
    for (unsigned pcr : kReported)
      std::cout << "  PCR " << pcr << " " << bank << " " << state["pcrs"][bank][std::to_string(pcr)].get<std::string>()
                << "\n";
  for (const Json &n : state["notes"]) std::cout << "  not measured: " << n.get<std::string>() << "\n";
  if (!state["event_log"].is_null())
    std::cout << "  event log written to " << state["event_log"].get<std::string>() << "\n";
}

// "the firmware refuses F: the chain stops there", after when ("" or "after the dbx update ").
std::string StopText(const std::string &when, const Json &state) {
  return when + "the firmware refuses " + state["stopped_at"].get<std::string>() + ": the chain stops there";
}

int RunPredict(const PredictOptions &o, const CommonOptions &common) {
  Inputs in;
  in.pk = ReadVariable("--pk", o.pk);
  in.kek = ReadVariable("--kek", o.kek);
  in.db = ReadVariable("--db", o.db);
  in.dbx = ReadVariable("--dbx", o.dbx);
  if (!o.dbt.empty()) in.dbt = ReadVariable("--dbt", o.dbt);
  for (const std::string &file : o.files) {
    std::vector<uint8_t> content = ReadInput(file, "");
    if (content.empty()) throw CommandError(kExitBadInput, file + ": empty file");
    in.chain.push_back({"\\EFI\\BOOT\\" + fs::path(file).filename().string(), std::move(content)});
  }
  std::optional<DbxUpdate> update;
  if (!o.dbxUpdate.empty()) update = ApplyDbxUpdate(in.dbx, o.dbxUpdate, LoadSigningKeys({o.pk}, {o.kek}));

  const ChainBootResult before = Boot(in, in.dbx);
  std::optional<ChainBootResult> after;
  if (update) after = Boot(in, update->dbx);

  const auto writeLog = [&](const ChainBootResult &r, const char *state) -> std::string {
    if (o.eventLog.empty()) return "";
    const std::string name = LogName(o.eventLog, state);
    std::string error;
    if (!r.log.WriteFile(name, &error)) throw CommandError(kExitBadInput, "the event log cannot be written: " + error);
    return name;
  };
  const Json beforeJson = StateJson(in, o, before, writeLog(before, update ? "before" : nullptr));
  Json out;
  std::string problem;
  if (!update) {
    out = beforeJson;
    if (before.stoppedAt) problem = StopText("", beforeJson);
  } else {
    const Json afterJson = StateJson(in, o, *after, writeLog(*after, "after"));
    out = Json{{"before", beforeJson},
               {"after", afterJson},
               {"dbx_update", Json{{"file", o.dbxUpdate},
                                   {"write", update->append ? "append" : "replace"},
                                   {"added", update->added},
                                   {"already_present", update->alreadyPresent},
                                   {"signature_checked", update->checked},
                                   {"signature", update->check.json}}}};
    if (before.stoppedAt)
      problem = StopText("before the dbx update ", beforeJson);
    else if (after->stoppedAt)
      problem = StopText("after the dbx update ", afterJson);
  }
  const int exit = problem.empty() ? kExitOk : kExitFailed;
  if (common.json) {
    if (exit != kExitOk) out.update(ErrorObject("pcr predict", problem, exit));
    PrintJson(out);
    return exit;
  }
  std::cout << "Booting " << o.files.size() << (o.files.size() == 1 ? " file" : " files") << " in order:";
  for (const std::string &f : o.files) std::cout << " " << f;
  std::cout << "\n";
  if (!update) {
    PrintState("PCRs the boot leaves:", out);
  } else {
    PrintState("Before the dbx update:", out["before"]);
    std::cout << update->check.line << "\n";
    std::cout << "The dbx update " << o.dbxUpdate << ", as " << (update->append ? "an append: " : "a replacement: ")
              << update->added << (update->added == 1 ? " entry" : " entries") << " added";
    if (update->append) std::cout << ", " << update->alreadyPresent << " already in dbx";
    std::cout << "\n";
    PrintState("After the dbx update:", out["after"]);
  }
  if (!problem.empty()) std::cerr << "fwsim pcr predict: " << problem << "\n";
  return exit;
}

const char kDescription[] =
    "predict boots the EFI files given, in order, on the model of a machine whose Secure Boot\n"
    "variables are --pk, --kek, --db, --dbx (and --dbt), each file of any kind fwsim verify\n"
    "reads (.esl, .auth, efivarfs variable, DER or PEM certificate), and prints PCR 4 and\n"
    "PCR 7 (SHA-256 and SHA-384 banks) as the boot leaves them. The platform's firmware\n"
    "measures the Secure Boot variables into PCR 7 at start and separators into PCRs 0 to 7\n"
    "at ready-to-boot; then each file is verified by Warden (from a fixed disk, the first as\n"
    "the boot option) and measured into PCR 4, the db entry that vouched for it into PCR 7\n"
    "once per entry. A file the firmware refuses stops the boot there.\n\n"
    "--dbx-update U.auth predicts the same boot once more with the update applied to dbx and\n"
    "prints both. A plain .auth is applied as an append (entries dbx holds already are left\n"
    "out); an efivarfs write (four bytes of attributes, then the .auth) appends only with\n"
    "EFI_VARIABLE_APPEND_WRITE and otherwise replaces dbx. Its signature is not checked here.\n\n"
    "--event-log FILE writes the TCG event log (crypto-agile, as tpm2_eventlog reads it); with\n"
    "an update two logs, FILE's name with .before and .after before its extension.\n\n"
    "--json: {\"pcrs\": {\"sha256\": {\"4\": hex, \"7\": hex}, \"sha384\": {...}}, \"chain\", \"stopped_at\",\n"
    "\"events\", \"notes\", \"event_log\"}; with an update {\"before\": {...}, \"after\": {...},\n"
    "\"dbx_update\": {...}}.\n\n"
    "Exit 0: every file boots (before and after an update); 1: the firmware refuses a file,\n"
    "the values are those the boot leaves at that point; 3: an input cannot be read or is\n"
    "malformed, or the event log cannot be written.\n";

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  command.require_subcommand(1);
  auto o = std::make_shared<PredictOptions>();
  CLI::App *predict = command.add_subcommand("predict", "the PCR 4 and PCR 7 values booting these files will leave");
  predict->add_option("--pk", o->pk, "the PK variable's file")->required()->type_name("FILE");
  predict->add_option("--kek", o->kek, "the KEK variable's file")->required()->type_name("FILE");
  predict->add_option("--db", o->db, "the db variable's file")->required()->type_name("FILE");
  predict->add_option("--dbx", o->dbx, "the dbx variable's file")->required()->type_name("FILE");
  predict->add_option("--dbt", o->dbt, "the dbt variable's file (none when not given)")->type_name("FILE");
  predict->add_option("--dbx-update", o->dbxUpdate, "also predict after this dbx update (.auth)")->type_name("U.auth");
  predict->add_option("--event-log", o->eventLog, "write the event log of the boot (two with --dbx-update)")
      ->type_name("FILE");
  predict->add_flag("--json", common.json, "print the prediction as JSON");
  predict->add_option("EFIFILE", o->files, "the EFI files of the chain, in boot order")->required();
  return [predict, o, &common] {
    if (!predict->parsed()) throw CommandError(kExitUsage, "no pcr command given");
    return RunPredict(*o, common);
  };
}

Registration pcr{
    {"pcr", "predict the PCR 4 and PCR 7 values a chain of EFI files will leave (predict)", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
