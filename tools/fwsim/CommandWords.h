// A command line given as one string (--sign-with-command CMD), split into
// the words it is run with: no shell runs it.
#pragma once

#include <string>
#include <vector>

namespace fwsim {

// The words of CMD as a POSIX shell splits them, without expanding
// anything: blanks separate words, '...' keeps everything, "..." keeps all
// but \" and \\, and a backslash outside quotes keeps the next character.
// A CommandError (usage) for an unclosed quote or an empty command.
std::vector<std::string> SplitCommand(const std::string &command);

}  // namespace fwsim
