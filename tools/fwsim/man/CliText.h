// What the man page and the completion generators read off a CLI11 command:
// the same option objects --help prints, so neither can drift from it.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace fwsim {

// How a shell completes an option's value or a positional argument.
enum class ValueKind { None, File, Directory, Command, Choice };

struct ValueText {
  std::string name;                  // "UPDATE.bin", "DIR", "TEXT"
  std::string constraint;            // what a validator adds ("UINT in [1 - 4096]"); empty for none
  std::vector<std::string> choices;  // a fixed set of values, from the option's validator
  bool repeats = false;              // takes several values ("TEXT ...")
  ValueKind kind = ValueKind::None;
};

// The value an option or positional takes. Flags take none (name empty).
ValueText ValueOf(const CLI::Option &option);

// "-o, --output": every name of a non-positional option.
std::string OptionNames(const CLI::Option &option);

// The options a user types, in the order --help lists them; help and
// positionals are left out.
std::vector<const CLI::Option *> NamedOptions(const CLI::App &command);
std::vector<const CLI::Option *> Positionals(const CLI::App &command);

// Every subcommand of command, in the order they were added.
std::vector<const CLI::App *> Subcommands(const CLI::App &command);

}  // namespace fwsim
