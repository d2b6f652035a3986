// --report FILE.html: the command's JSON document, as --json prints it,
// written as one self-contained page (tools/fwsim/report). Each command that
// offers it adds the option, hands the document over once it is complete,
// and main() checks the file can be written before anything runs.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "Command.h"
#include "Output.h"

namespace fwsim {

void AddReportOption(CLI::App &command, CommonOptions &common);

// A usage error (exit 3) when the report's file cannot be written: its
// directory is missing or read-only, or the path is a directory. Nothing
// has run yet.
void CheckReportTarget(const CommonOptions &common);

// Writes the page for command ("update", "boot", "verify", "image show")
// when --report was given, and returns exit; a report that cannot be
// written is said on stderr and turns exit 0 into 3.
int WriteReport(const CommonOptions &common, const std::string &command, const Json &document, int exit);

}  // namespace fwsim
