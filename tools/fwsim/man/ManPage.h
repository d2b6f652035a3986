// Man pages in roff (man macros), written from the CLI11 commands and the
// registry's texts that --help prints: fwsim(1) for the tool and
// fwsim-COMMAND(1) for each command.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace fwsim {

struct ManSource {
  const CLI::App *root = nullptr;
  std::string version;     // "0.3.0"
  std::string commonText;  // the footer every --help ends with (output, exit status, driver builds)
  // Each command's CLI11 subcommand and the description its --help prints.
  std::vector<std::pair<const CLI::App *, std::string>> commands;
};

// fwsim(1).
std::string RootManPage(const ManSource &source);

// fwsim-NAME(1); empty when there is no such command.
std::string CommandManPage(const ManSource &source, const std::string &name);

}  // namespace fwsim
