// The driver files each command runs. One that is not there is the tool's
// refusal before the command starts (exit 3, with its path), not a driver
// that failed to start.
#pragma once

#include <string>

namespace fwsim {

// Throws CommandError(kExitBadInput, "driver file not found: PATH") for the
// first driver of the command (its first word: "update") whose file, in the
// selected build, is missing. Commands that run no driver need none.
void RequireDriverFiles(const std::string &command);

}  // namespace fwsim
