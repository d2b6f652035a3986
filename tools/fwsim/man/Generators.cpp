#include "man/Generators.h"

#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "man/Completion.h"

namespace fwsim {
namespace {

int PrintManPage(const ManSource &man, const std::string &name) {
  const std::string page = name.empty() ? RootManPage(man) : CommandManPage(man, name);
  if (page.empty()) {
    std::cerr << "fwsim: no command '" << name << "'\n";
    return kExitUsage;
  }
  std::cout << page;
  return kExitOk;
}

int WriteManPages(const ManSource &man, const std::string &dir) {
  std::vector<std::pair<std::string, std::string>> pages{{"fwsim", RootManPage(man)}};
  for (const auto &[command, description] : man.commands)
    pages.emplace_back("fwsim-" + command->get_name(), CommandManPage(man, command->get_name()));
  for (const auto &[name, text] : pages) {
    const std::string path = dir + "/" + name + ".1";
    std::ofstream out(path);
    out << text;
    if (!out.flush()) {
      std::cerr << "fwsim: cannot write " << path << "\n";
      return kExitBadInput;
    }
  }
  return kExitOk;
}

}  // namespace

int RunGenerator(int argc, char **argv, const CLI::App &app, const ManSource &man) {
  const std::string option = argc >= 2 ? argv[1] : "";
  if (option == "--bash-completion" && argc == 2) {
    std::cout << BashCompletion(app);
    return kExitOk;
  }
  if (option == "--help-man" && argc <= 3) return PrintManPage(man, argc == 3 ? argv[2] : "");
  if (option == "--help-man-dir" && argc == 3) return WriteManPages(man, argv[2]);
  return -1;
}

}  // namespace fwsim
