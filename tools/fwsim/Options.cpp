/*
 * Shared helpers for reading the command line: an option that tolerates repeats, a checked 32-bit
 * number, and a scan of the raw arguments.
 */
#include "Options.h"

#include <memory>
#include <string_view>
#include <vector>

#include "Command.h"
#include "platform/core/Text.h"

namespace fwsim {

CLI::Option *AddValue(CLI::App &command, const std::string &name, std::string &target, const std::string &help) {
  // Shared because CLI11 stores the callback beyond this call. The first value is remembered, so
  // "-o a -o a" passes and "-o a -o b" is an error.
  auto first = std::make_shared<std::optional<std::string>>();
  return command.add_option(name, target, help)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->each([first, name](const std::string &value) {
        if (!*first) {
          *first = value;
        } else if (**first != value) {
          throw CLI::ValidationError("given twice with different values (\"" + **first + "\", \"" + value + "\")");
        }
      });
}

uint32_t ParseWord(const std::string &option, const std::string &text) {
  std::optional<uint64_t> value = platform::ParseNumber(text, 0xFFFFFFFFu);
  if (!value) throw CommandError(kExitUsage, option + " " + text + " is not a 32-bit number (decimal or 0x hex)");
  return static_cast<uint32_t>(*value);
}

std::string EmptyValueArgument(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    // The only '=' must be the last character: "--key=" matches, "--key=a=" does not.
    if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
      return std::string(arg);
    }
  }
  return "";
}

}  // namespace fwsim
