// fwsim: drive the platform model and the two drivers the way a person would.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"

namespace fwsim {

Registry &Registry::Get() {
  static Registry registry;
  return registry;
}

void Registry::Add(Command command) { commands_.push_back(std::move(command)); }

const Command *Registry::Find(const std::string &name) const {
  for (const auto &c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

bool HasFlag(const std::vector<std::string> &args, const std::string &flag) {
  for (const auto &a : args)
    if (a == flag) return true;
  return false;
}

std::string OptionValue(const std::vector<std::string> &args, const std::string &name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name && i + 1 < args.size()) return args[i + 1];
    if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  }
  return "";
}

std::vector<std::string> Positionals(const std::vector<std::string> &args,
                                     const std::vector<std::string> &valueOptions) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a.rfind("--", 0) == 0 || (a.size() == 2 && a[0] == '-')) {
      for (const auto &v : valueOptions)
        if (a == v) ++i;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

std::string UnknownOption(const std::vector<std::string> &args, const std::vector<std::string> &known) {
  for (const auto &a : args) {
    if (a.rfind("-", 0) != 0 || a == "-") continue;
    std::string name = a.substr(0, a.find('='));
    bool ok = false;
    for (const auto &k : known) ok = ok || k == name;
    if (!ok) return a;
  }
  return "";
}

static void PrintHelp() {
  std::cout << "fwsim - run the Flashwright and Warden drivers on a modelled platform\n\n"
               "Usage: fwsim COMMAND [OPTIONS]\n"
               "       fwsim COMMAND --help\n\n"
               "Commands:\n";
  for (const auto &c : Registry::Get().All()) {
    std::printf("  %-10s %s\n", c.name.c_str(), c.summary.c_str());
  }
  std::cout << "\nEvery command takes --json for output meant for scripts.\n\n"
               "Exit status:\n"
               "  0  the operation ran and succeeded\n"
               "  1  the operation ran and the firmware refused or failed it\n"
               "  2  bad command line\n"
               "  3  an input file or board could not be read or is malformed\n"
               "  4  the platform model detected a fault of its own or of a driver\n";
}

}  // namespace fwsim

int main(int argc, char **argv) {
  using namespace fwsim;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    return args.empty() ? kExitUsage : kExitOk;
  }
  const Command *command = Registry::Get().Find(args[0]);
  if (command == nullptr) {
    std::cerr << "fwsim: unknown command '" << args[0] << "' (see fwsim --help)\n";
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (HasFlag(rest, "--help") || HasFlag(rest, "-h")) {
    std::cout << command->usage;
    return kExitOk;
  }
  try {
    return command->run(rest);
  } catch (const std::exception &e) {
    std::cerr << "fwsim " << command->name << ": " << e.what() << "\n";
    return kExitInternal;
  }
}
