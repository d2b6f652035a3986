#include "DriverFiles.h"

#include <filesystem>
#include <vector>

#include "Command.h"
#include "platform/core/Platform.h"

namespace fwsim {
namespace {

struct CommandDrivers {
  const char *command;
  std::vector<const char *> drivers;
};

// info loads both; update runs Flashwright; verify and boot run Warden.
const CommandDrivers kDrivers[] = {
    {"info", {"Flashwright", "Warden"}},
    {"update", {"Flashwright"}},
    {"verify", {"Warden"}},
    {"boot", {"Warden"}},
};

}  // namespace

void RequireDriverFiles(const std::string &command) {
  const std::string first = command.substr(0, command.find(' '));
  for (const CommandDrivers &entry : kDrivers) {
    if (first != entry.command) continue;
    for (const char *driver : entry.drivers) {
      const std::string path = platform::Platform::DriverPath(driver);
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) throw CommandError(kExitBadInput, "driver file not found: " + path);
    }
  }
}

}  // namespace fwsim
