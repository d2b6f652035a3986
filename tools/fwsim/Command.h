// fwsim's command registry. Each command lives in a file of its own and
// registers itself with a static FWSIM_COMMAND object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fwsim {

// Exit codes shared by every command.
enum ExitCode : int {
  kExitOk = 0,        // the operation ran and succeeded
  kExitFailed = 1,    // the operation ran and the firmware refused or failed it
  kExitUsage = 2,     // bad command line
  kExitBadInput = 3,  // an input file or board could not be read or is malformed
  kExitInternal = 4,  // the model itself failed (a fault the model detected)
};

struct Command {
  std::string name;
  std::string summary;  // one line for the command list
  std::string usage;    // full help text of the command
  std::function<int(const std::vector<std::string> &args)> run;
};

class Registry {
 public:
  static Registry &Get();
  void Add(Command command);
  const Command *Find(const std::string &name) const;
  const std::vector<Command> &All() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

struct Registration {
  explicit Registration(Command command) { Registry::Get().Add(std::move(command)); }
};

// Small argument helpers for commands.
bool HasFlag(const std::vector<std::string> &args, const std::string &flag);
// Value of "--name VALUE" or "--name=VALUE"; empty when absent.
std::string OptionValue(const std::vector<std::string> &args, const std::string &name);
// Arguments that are neither flags nor option values; options listed in
// valueOptions take the following argument as their value.
std::vector<std::string> Positionals(const std::vector<std::string> &args, const std::vector<std::string> &valueOptions);
// Flags not in known (for "unknown option" errors); empty when all are known.
std::string UnknownOption(const std::vector<std::string> &args, const std::vector<std::string> &known);

}  // namespace fwsim
