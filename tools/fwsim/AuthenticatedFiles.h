// The keys that sign Secure Boot variable writes (--pk, --kek) and the check
// of each .auth file a command is given, as a firmware checks it before it
// takes the write: db, dbx and dbt writes must be signed by a KEK
// certificate, a KEK write by PK, and a PK file by itself (the PK enrolled
// in setup mode signs its own write). Without the keys a file is reported
// as not checked, never as good.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Output.h"
#include "platform/secureboot/AuthenticatedVariable.h"

namespace fwsim {

struct TrustedKey {
  std::string option, file;
  size_t list, entry;  // where the certificate sits in the file
  std::vector<uint8_t> der;
  bool onlyOne;  // the only certificate of its file
};

// What the check of one .auth file found, for JSON and for people.
struct CheckReport {
  // {"option","file","variable","checked","verified","signer","chains_to","attributes","append","timestamp","reason"}
  Json json;
  // "--dbx-update u.auth: signature verified: ..." or "...: signature NOT checked ..."
  std::string line;
};
Json ChecksJson(const std::vector<CheckReport> &reports);

struct SigningKeys {
  std::vector<TrustedKey> pk, kek;
  std::vector<CheckReport> checks;  // of the --pk and --kek files that are .auth files
};

// Reads the --pk and --kek files (a refusal, exit 3, names the file and why).
SigningKeys LoadSigningKeys(const std::vector<std::string> &pkFiles, const std::vector<std::string> &kekFiles);

struct AuthenticatedFileCheck {
  platform::dxe::AuthenticatedWrite write;
  platform::dxe::AuthenticationVerdict verdict;
  bool checked = false;  // against the keys that may sign it
  CheckReport report;
};

// The .auth file given to option for variable, checked against the keys
// that sign its writes when they were given: a refusal (exit 3) names the
// option, the file and the reason. Without them the result says it was not
// checked; its attributes (append or replace) then come from the signature
// verified with its own signer's certificate, and an update, whose
// attributes decide what it does, is refused when they cannot be read.
AuthenticatedFileCheck CheckAuthenticatedFile(const std::string &option, const std::string &file,
                                              std::span<const uint8_t> content, platform::dxe::SignedVariable variable,
                                              const SigningKeys &keys, bool isUpdate);

}  // namespace fwsim
