// fwsim dbx apply, fwsim db apply: the database a firmware would hold after
// it took signed updates (.auth files), written as an .esl file.
#include <iostream>
#include <sstream>

#include "AuthenticatedFiles.h"
#include "Command.h"
#include "DatabaseChangeText.h"
#include "InputFile.h"
#include "platform/secureboot/SignatureDatabaseMerge.h"
#include "platform/core/Files.h"

namespace fwsim {
namespace {

namespace dxe = platform::dxe;
using dxe::SecureBootDatabase;

struct ApplyOptions {
  std::vector<std::string> current, pk, kek, updates;
  std::string output;
};

struct DatabaseCommand {
  SecureBootDatabase database;
  const char *name;    // "dbx"
  const char *option;  // "--dbx"
};

// The current value: every file given, in order, its lists appended; an
// .auth file's signature checked as any other.
dxe::SecureBootBytes LoadCurrent(const DatabaseCommand &d, const ApplyOptions &o, const SigningKeys &keys,
                                 std::vector<CheckReport> &checks) {
  dxe::SecureBootBytes value;
  for (const std::string &file : o.current) {
    const std::vector<uint8_t> content = ReadInput(file, d.option);
    dxe::DatabaseFile read;
    try {
      read = dxe::ReadDatabaseFile(content);
    } catch (const dxe::SecureBootFileError &e) {
      throw CommandError(kExitBadInput, std::string(d.option) + " " + file + ": " + e.what());
    }
    if (read.kind == dxe::DatabaseFileKind::Authenticated)
      checks.push_back(
          CheckAuthenticatedFile(d.option, file, content, dxe::SignedVariableOf(d.database), keys, false).report);
    value.insert(value.end(), read.lists.begin(), read.lists.end());
  }
  return value;
}

size_t EntryCount(const dxe::SecureBootBytes &value) { return dxe::DatabaseEntries(value).size(); }

int RunApply(const DatabaseCommand &d, const ApplyOptions &o, const CommonOptions &common) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string &f : o.current) inputs.emplace_back(d.option, f);
  for (const std::string &f : o.pk) inputs.emplace_back("--pk", f);
  for (const std::string &f : o.kek) inputs.emplace_back("--kek", f);
  for (const std::string &f : o.updates) inputs.emplace_back("", f);
  RefuseOutputOverInput(o.output, inputs);

  const SigningKeys keys = LoadSigningKeys(o.pk, o.kek);
  std::vector<CheckReport> checks = keys.checks;
  dxe::SecureBootBytes value = LoadCurrent(d, o, keys, checks);

  Json updates = Json::array();
  std::string text;
  for (const std::string &file : o.updates) {
    const std::vector<uint8_t> content = ReadInput(file, "");
    if (!dxe::LooksLikeAuthenticatedWrite(content))
      throw CommandError(kExitBadInput, file +
                                            ": not an .auth file (EFI_VARIABLE_AUTHENTICATION_2 with a PKCS#7 "
                                            "signature): a firmware takes a write of " +
                                            d.name + " only signed");
    const AuthenticatedFileCheck check =
        CheckAuthenticatedFile("", file, content, dxe::SignedVariableOf(d.database), keys, true);
    checks.push_back(check.report);
    const bool append = check.verdict.Append();
    const dxe::DatabaseChange change = dxe::ApplyDatabaseWrite(value, check.write.data, append);
    value = change.value;
    Json u{{"file", file}};
    u.update(ChangeJson(change, append));
    updates.push_back(u);
    std::ostringstream lines;
    lines << check.report.line << "\n";
    PrintChange(lines, change, d.name, append);
    text += lines.str();
  }

  try {
    platform::WriteBinaryFile(o.output, value);
  } catch (const platform::FileError &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  const size_t lists = dxe::ParseSignatureLists(value).size();
  const size_t entries = EntryCount(value);
  if (common.json) {
    PrintJson(
        Json{{"database", d.name},
             {"current", o.current},
             {"authenticated_files", ChecksJson(checks)},
             {"updates", updates},
             {"output", Json{{"file", o.output}, {"bytes", value.size()}, {"lists", lists}, {"entries", entries}}}});
    return kExitOk;
  }
  for (size_t i = 0; i < checks.size() - o.updates.size(); ++i) std::cout << checks[i].line << "\n";
  std::cout << text;
  if (value.empty())
    std::cout << "wrote " << o.output << ": empty, " << d.name
              << " deleted (a write of no data deletes the variable)\n";
  else
    std::cout << "wrote " << o.output << ": " << lists << (lists == 1 ? " list, " : " lists, ") << entries
              << (entries == 1 ? " entry, " : " entries, ") << value.size() << " bytes\n";
  return kExitOk;
}

std::string Description(const DatabaseCommand &d) {
  const std::string n = d.name;
  return "apply: the " + n +
         " a firmware holds after it takes the signed updates (.auth files, as\n"
         "sign-efi-sig-list writes them) given in order, written to -o as signature lists (.esl).\n"
         "The current " +
         n + " comes from " + d.option +
         " files (.esl, .auth, efivarfs variable, DER or PEM\n"
         "certificate; several are joined in order; none: " +
         n +
         " is empty). Each update is checked\n"
         "as the firmware checks it: its PKCS#7 signature (SHA-256, detached, with or without its\n"
         "ContentInfo) over the name \"" +
         n +
         "\", the vendor GUID, the attributes, the timestamp and the\n"
         "data, by a signer that chains to a --kek certificate (PEM, DER, or an .esl/.auth of X.509\n"
         "entries; a KEK given as .auth is checked against --pk). The attributes decide what it does:\n"
         "signed with EFI_VARIABLE_APPEND_WRITE (0x67) its entries are added, those already there\n"
         "dropped and the rest joined to the first list of the same type, header and entry size (a new\n"
         "list at the end when none), in the update's order; signed without (0x27) it replaces " +
         n +
         ".\n"
         "Prints each update's signer and what it added (and removed); --json prints the same.\n"
         "The output is written to OUTPUT.tmp, synced and renamed; -o naming an input is refused.\n"
         "Exit 0: written; 2: bad command line (also -o naming an input); 3: an input cannot be read\n"
         "or is malformed, an update is no .auth file, its signature does not verify, or its signer\n"
         "does not chain to --kek (the message names the file and why), or -o cannot be written.\n";
}

RunFunction Setup(const DatabaseCommand &d, CLI::App &command, CommonOptions &common) {
  command.require_subcommand(1);
  auto o = std::make_shared<ApplyOptions>();
  CLI::App *apply = command.add_subcommand(
      "apply", std::string("apply signed updates to a ") + d.name + ", as the firmware does, and write the result");
  apply->add_option(d.option, o->current, std::string("the current ") + d.name + " (repeatable; none: empty)")
      ->allow_extra_args(false)
      ->type_name("FILE");
  apply->add_option("--kek", o->kek, "a KEK certificate file: PEM, DER, or .esl/.auth of X.509 entries (repeatable)")
      ->allow_extra_args(false)
      ->type_name("FILE")
      ->required();
  apply->add_option("--pk", o->pk, "the PK, to check a --kek given as .auth (repeatable)")
      ->allow_extra_args(false)
      ->type_name("FILE");
  apply->add_option("-o,--output", o->output, std::string("where to write the new ") + d.name + " (.esl)")
      ->required()
      ->type_name("NEW.esl")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  apply->add_flag("--json", common.json, "print the checks, the changes and the output as JSON");
  apply->add_option("UPDATE", o->updates, "signed updates (.auth), applied in order")
      ->required()
      ->type_name("UPDATE.auth");
  apply->footer(Description(d));
  return [d, o, apply, &common] {
    if (apply->parsed()) return RunApply(d, *o, common);
    throw CommandError(kExitUsage, "apply");
  };
}

const DatabaseCommand kDbx{SecureBootDatabase::Dbx, "dbx", "--dbx"};
const DatabaseCommand kDb{SecureBootDatabase::Db, "db", "--db"};

Registration db{{"db", "apply signed db updates as the firmware does (apply)", Description(kDb),
                 [](CLI::App &c, CommonOptions &common) { return Setup(kDb, c, common); }}};
Registration dbx{{"dbx", "apply signed dbx updates as the firmware does (apply)", Description(kDbx),
                  [](CLI::App &c, CommonOptions &common) { return Setup(kDbx, c, common); }}};

}  // namespace
}  // namespace fwsim
