// fwsim: drive the platform model and the two drivers the way a person would.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "DriverFiles.h"
#include "Options.h"
#include "Output.h"
#include "ReportOption.h"
#include "Version.h"
#include "man/Completion.h"
#include "man/ManPage.h"
#include "platform/core/Platform.h"

namespace fwsim {

Registry &Registry::Get() {
  static Registry registry;
  return registry;
}

namespace {

const char kExitStatus[] =
    "Every command takes --json: its report, or its refusal, as one JSON document on stdout.\n"
    "A refusal is {\"error\": {\"command\": ..., \"message\": ..., \"exit_code\": N}}; a command that ran\n"
    "and did not get what was asked puts the same \"error\" member beside its report.\n\n"
    "Exit status:\n"
    "  0  what was asked is done and checked\n"
    "  1  the operation ran and the firmware refused it, or its result is not what was asked\n"
    "  2  bad command line\n"
    "  3  an input file or board could not be read, is malformed, or could not be saved\n"
    "  4  the platform model detected a fault of its own or of a driver\n"
    "  5  verify --dbx-update: the update stops a file from booting that boots before it\n\n"
    "--driver efi|host (before the command) chooses the build of the drivers: the .efi images or the\n"
    "host shared objects (default: $FWSIM_DRIVER_FORMAT, else host). They are found in\n"
    "$FWSIM_DRIVER_DIR, else <fwsim's dir>/../drivers, else the build's own directories.\n\n"
    "--boot-timeout SECONDS (before the command) bounds the host CPU time the firmware of one boot\n"
    "may use (0: no bound): a driver that never returns ends the boot with a fault naming the\n"
    "image and offset it was at.\n";

bool WantsJson(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

bool IsCommand(const std::string &name) {
  for (const Command &command : Registry::Get().All())
    if (command.name == name) return true;
  return false;
}

// The innermost subcommand the user chose.
const CLI::App *Chosen(const CLI::App &app) {
  const CLI::App *at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// The subcommands above it, outermost first ("board" for "board init").
std::vector<std::string> ParentWords(const CLI::App &app, const CLI::App *chosen) {
  std::vector<std::string> words;
  for (const CLI::App *at = chosen->get_parent(); at != nullptr && at != &app; at = at->get_parent()) {
    words.insert(words.begin(), at->get_name());
  }
  return words;
}

// Its name as typed ("board init"); empty for none.
std::string ChosenName(const CLI::App &app) {
  std::string name;
  for (const CLI::App *at = Chosen(app); at != &app; at = at->get_parent()) {
    name = at->get_name() + (name.empty() ? "" : " " + name);
  }
  return name;
}

// The hidden generators the build runs: --help-man [COMMAND] prints a man
// page, --help-man-dir DIR writes every page into DIR, --bash-completion
// prints the completion script. -1: none was asked for.
int RunGenerator(int argc, char **argv, const CLI::App &app, const ManSource &man) {
  const std::string option = argc >= 2 ? argv[1] : "";
  if (option == "--bash-completion" && argc == 2) {
    std::cout << BashCompletion(app);
    return kExitOk;
  }
  if (option == "--help-man" && argc <= 3) {
    const std::string name = argc == 3 ? argv[2] : "";
    const std::string page = name.empty() ? RootManPage(man) : CommandManPage(man, name);
    if (page.empty()) {
      std::cerr << "fwsim: no command '" << name << "'\n";
      return kExitUsage;
    }
    std::cout << page;
    return kExitOk;
  }
  if (option == "--help-man-dir" && argc == 3) {
    std::vector<std::pair<std::string, std::string>> pages{{"fwsim", RootManPage(man)}};
    for (const auto &[command, description] : man.commands)
      pages.emplace_back("fwsim-" + command->get_name(), CommandManPage(man, command->get_name()));
    for (const auto &[name, text] : pages) {
      const std::string path = std::string(argv[2]) + "/" + name + ".1";
      std::ofstream out(path);
      out << text;
      if (!out.flush()) {
        std::cerr << "fwsim: cannot write " << path << "\n";
        return kExitBadInput;
      }
    }
    return kExitOk;
  }
  return -1;
}

}  // namespace

}  // namespace fwsim

int main(int argc, char **argv) {
  using namespace fwsim;
  // A file-size limit makes a write fail with EFBIG, reported like any other.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app("fwsim - run the Flashwright and Warden drivers on a modelled platform", "fwsim");
  app.footer(kExitStatus);
  app.set_version_flag("--version", std::string("fwsim ") + kVersion, "print the version and exit");
  app.require_subcommand(1);
  app.fallthrough(false);
  CommonOptions common;
  std::string driverFormat;
  app.add_option("--driver", driverFormat, "the build of the drivers to run: efi or host")
      ->type_name("efi|host")
      ->check(CLI::IsMember({"efi", "host"}));
  std::string bootTimeout;
  const auto defaultTimeout = std::chrono::duration_cast<std::chrono::seconds>(platform::Platform::kDefaultBootTimeout);
  app.add_option("--boot-timeout", bootTimeout,
                 "host CPU time the firmware of one boot may use (default " + std::to_string(defaultTimeout.count()) +
                     ", 0: no bound)")
      ->type_name("SECONDS");
  std::vector<std::pair<CLI::App *, RunFunction>> runs;
  ManSource man{&app, kVersion, kExitStatus, {}};
  for (const Command &command : Registry::Get().All()) {
    CLI::App *sub = app.add_subcommand(command.name, command.summary);
    man.commands.emplace_back(sub, command.description);
    sub->footer(command.description + "\n" + kExitStatus);
    runs.emplace_back(sub, command.setup(*sub, common));
    for (CLI::App *nested : sub->get_subcommands({})) nested->footer(nested->get_footer() + "\n" + kExitStatus);
  }

  if (int status = RunGenerator(argc, argv, app, man); status >= 0) return status;
  const bool json = WantsJson(argc, argv);
  if (argc == 1) {
    std::cout << app.help();
    return kExitUsage;
  }
  if (argc == 2 && std::strcmp(argv[1], "help") == 0) {
    std::cout << app.help();
    return kExitOk;
  }
  if (argv[1][0] != '-' && !IsCommand(argv[1])) {
    PrintRefusal("", std::string("unknown command '") + argv[1] + "' (see fwsim --help)", kExitUsage, json);
    return kExitUsage;
  }
  try {
    if (std::string empty = EmptyValueArgument(argc, argv); !empty.empty()) {
      throw CLI::ArgumentMismatch(empty + " has no value after the '='");
    }
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    const CLI::App *chosen = Chosen(app);
    std::string parents = "fwsim";
    for (const std::string &word : ParentWords(app, chosen)) parents += " " + word;
    std::cout << (chosen == &app ? app.help() : chosen->help(parents));
    return kExitOk;
  } catch (const CLI::CallForVersion &e) {
    std::cout << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::CallForAllHelp &) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError &e) {
    PrintRefusal(ChosenName(app), std::string(e.what()) + " (see fwsim --help)", kExitUsage, json);
    return kExitUsage;
  }

  const std::string name = ChosenName(app);
  if (!driverFormat.empty()) {
    platform::Platform::SetDriverFormat(platform::ParseDriverFormat(driverFormat));
  } else {
    try {
      platform::Platform::SelectedDriverFormat();
    } catch (const std::invalid_argument &e) {
      PrintRefusal(name, e.what(), kExitUsage, common.json);
      return kExitUsage;
    }
  }
  for (auto &[sub, run] : runs) {
    if (!sub->parsed()) continue;
    try {
      RequireDriverFiles(name);
      CheckReportTarget(common);
      if (!bootTimeout.empty()) {
        platform::Platform::SetBootTimeout(std::chrono::seconds(ParseWord("--boot-timeout", bootTimeout)));
      }
      return run();
    } catch (const CommandError &e) {
      PrintRefusal(name, e.what(), e.Code(), common.json);
      return e.Code();
    } catch (const std::exception &e) {
      PrintRefusal(name, e.what(), kExitInternal, common.json);
      return kExitInternal;
    }
  }
  PrintRefusal("", "no command given (see fwsim --help)", kExitUsage, json);
  return kExitUsage;
}
