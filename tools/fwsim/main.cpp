// fwsim: drive the platform model and the two drivers the way a person would.
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "DriverFiles.h"
#include "Options.h"
#include "Output.h"
#include "ReportOption.h"
#include "Version.h"
#include "man/Generators.h"
#include "man/ManPage.h"
#include "platform/core/Platform.h"

namespace fwsim {

// The registry is a function-local static, built on the first call, so code that runs during
// static initialisation finds it ready whatever the order of the source files.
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

// Reads the raw arguments because a refusal may be printed before the parser has filled in
// common.json. The scan ends at "--", after which words are plain arguments.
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
  // Without a filter, get_subcommands() returns only those found in the parse. If there were none,
  // the result is app itself.
  const CLI::App *at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// The subcommands above it, outermost first ("board" for "board init").
std::vector<std::string> ParentWords(const CLI::App &app, const CLI::App *chosen) {
  std::vector<std::string> words;
  // Climbs from the chosen command towards app, hence the insertion at the front. When chosen is
  // app there is no parent and the list stays empty.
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

using CommandRuns = std::vector<std::pair<CLI::App *, RunFunction>>;

// The options before the command.
struct TopOptions {
  std::string driverFormat, bootTimeout;
};

void AddTopOptions(CLI::App &app, TopOptions &top) {
  app.footer(kExitStatus);
  app.set_version_flag("--version", std::string("fwsim ") + kVersion, "print the version and exit");
  app.require_subcommand(1);
  app.fallthrough(false);
  app.add_option("--driver", top.driverFormat, "the build of the drivers to run: efi or host")
      ->type_name("efi|host")
      ->check(CLI::IsMember({"efi", "host"}));
  const auto defaultTimeout = std::chrono::duration_cast<std::chrono::seconds>(platform::Platform::kDefaultBootTimeout);
  app.add_option("--boot-timeout", top.bootTimeout,
                 "host CPU time the firmware of one boot may use (default " + std::to_string(defaultTimeout.count()) +
                     ", 0: no bound)")
      ->type_name("SECONDS");
}

// A subcommand for each registered command, with its man page's source and
// the function that runs it.
CommandRuns AddCommands(CLI::App &app, CommonOptions &common, ManSource &man) {
  CommandRuns runs;
  for (const Command &command : Registry::Get().All()) {
    CLI::App *sub = app.add_subcommand(command.name, command.summary);
    man.commands.emplace_back(sub, command.description);
    sub->footer(command.description + "\n" + kExitStatus);
    runs.emplace_back(sub, command.setup(*sub, common));
    for (CLI::App *nested : sub->get_subcommands({})) nested->footer(nested->get_footer() + "\n" + kExitStatus);
  }
  return runs;
}

// What is answered before the command line is parsed: no arguments, "help",
// and a command that does not exist. nullopt: parse it.
std::optional<int> AnswerBeforeParsing(int argc, char **argv, const CLI::App &app, bool json) {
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
  return std::nullopt;
}

// Parses the command line; the exit status when help, the version or a
// refusal is all there is to do, nullopt when a command is to run.
std::optional<int> ParseCommandLine(CLI::App &app, int argc, char **argv, bool json) {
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
  return std::nullopt;
}

// The build of the drivers: --driver, else $FWSIM_DRIVER_FORMAT, which is
// refused when it names neither. False when refused.
bool SelectDriverFormat(const std::string &driverFormat, const std::string &name, bool json) {
  if (!driverFormat.empty()) {
    platform::Platform::SetDriverFormat(platform::ParseDriverFormat(driverFormat));
    return true;
  }
  try {
    platform::Platform::SelectedDriverFormat();
  } catch (const std::invalid_argument &e) {
    PrintRefusal(name, e.what(), kExitUsage, json);
    return false;
  }
  return true;
}

// Runs the command the user chose; its refusal is printed as every refusal is.
int RunChosen(const CommandRuns &runs, const std::string &name, const CommonOptions &common, const TopOptions &top,
              bool json) {
  for (auto &[sub, run] : runs) {
    if (!sub->parsed()) continue;
    try {
      RequireDriverFiles(name);
      CheckReportTarget(common);
      if (!top.bootTimeout.empty()) {
        platform::Platform::SetBootTimeout(std::chrono::seconds(ParseWord("--boot-timeout", top.bootTimeout)));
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

}  // namespace

}  // namespace fwsim

int main(int argc, char **argv) {
  using namespace fwsim;
  // A file-size limit makes a write fail with EFBIG, reported like any other.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app("fwsim - run the Flashwright and Warden drivers on a modelled platform", "fwsim");
  CommonOptions common;
  TopOptions top;
  AddTopOptions(app, top);
  ManSource man{&app, kVersion, kExitStatus, {}};
  const CommandRuns runs = AddCommands(app, common, man);

  if (int status = RunGenerator(argc, argv, app, man); status >= 0) return status;
  const bool json = WantsJson(argc, argv);
  if (std::optional<int> status = AnswerBeforeParsing(argc, argv, app, json)) return *status;
  if (std::optional<int> status = ParseCommandLine(app, argc, argv, json)) return *status;
  const std::string name = ChosenName(app);
  if (!SelectDriverFormat(top.driverFormat, name, common.json)) return kExitUsage;
  return RunChosen(runs, name, common, top, json);
}
