// fwsim verify's options and inputs, shared by the plain run
// (VerifyCommand.cpp) and the run before and after a dbx update
// (VerifyUpdate.cpp).
#pragma once

#include <string>
#include <vector>

#include "AuthenticatedFiles.h"
#include "Command.h"
#include "VerifyImage.h"

namespace fwsim {

struct VerifyOptions {
  std::vector<std::string> db, dbx, dbt, files;
  std::vector<std::string> pk, kek, dbxUpdate;
  bool audit = false;
  std::string secureBoot = "on";
  std::string origin = "fixed";
  unsigned jobs = 0;
  bool measure = false;
  std::string tpm = "swtpm";
};

struct Input {
  std::string file;  // as reported
  std::string name;  // the file node's path
};

// Files as given; a directory (a copy of an EFI system partition) gives the
// files under it that begin with "MZ", in path order.
std::vector<Input> ExpandInputs(const std::vector<std::string> &given);

// With --dbx-update: a file that boots with the current dbx and not after
// the update.
inline constexpr int kExitStopsBooting = 5;

// Every input verified against before and against before with the updates
// applied to its dbx; the report, and the exit status.
int RunVerifyUpdate(const VerifyOptions &o, const CommonOptions &common, const VerifySettings &before,
                    const SigningKeys &keys, std::vector<CheckReport> checks, const std::vector<Input> &inputs);

}  // namespace fwsim
