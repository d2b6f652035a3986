// fwsim's command registry. Each command lives in a file of its own and
// registers itself with a static Registration: it adds its options to the
// CLI11 subcommand main() made for it and returns the function that runs it
// once the whole command line has been parsed.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace fwsim {

// Exit codes shared by every command.
enum ExitCode : int {
  kExitOk = 0,        // what was asked is done and checked
  kExitFailed = 1,    // the operation ran and the firmware refused it, or the result is not what was asked
  kExitUsage = 2,     // bad command line
  kExitBadInput = 3,  // an input file or board could not be read, is malformed, or cannot be saved
  kExitInternal = 4,  // the model itself failed (a fault the model detected)
};

// A refusal: main() prints it (and, with --json, one JSON error object) and
// exits with code.
class CommandError : public std::runtime_error {
 public:
  CommandError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Options every command shares.
struct CommonOptions {
  bool json = false;
  std::string report;  // --report FILE.html: the same document as a page ("" for none)
};

using RunFunction = std::function<int()>;

struct Command {
  std::string name;
  std::string summary;      // one line for the command list
  std::string description;  // the text --help prints above the options
  std::function<RunFunction(CLI::App &command, CommonOptions &common)> setup;
};

class Registry {
 public:
  static Registry &Get();
  void Add(Command command) { commands_.push_back(std::move(command)); }
  const std::vector<Command> &All() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

struct Registration {
  explicit Registration(Command command) { Registry::Get().Add(std::move(command)); }
};

}  // namespace fwsim
