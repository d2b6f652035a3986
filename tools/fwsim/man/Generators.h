// The hidden generators the build runs: --help-man [COMMAND] prints a man
// page, --help-man-dir DIR writes every page into DIR, --bash-completion
// prints the completion script.
#pragma once

#include <CLI/CLI.hpp>

#include "man/ManPage.h"

namespace fwsim {

// The exit status of the generator argv asks for; -1: none was asked for.
int RunGenerator(int argc, char **argv, const CLI::App &app, const ManSource &man);

}  // namespace fwsim
