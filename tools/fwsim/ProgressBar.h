// The update's progress bar on stderr: one line redrawn in place (carriage
// return, then the line, then erase to its end), as wide as the terminal.
#pragma once

#include <string>

namespace fwsim {

// Columns of the terminal on fd (TIOCGWINSZ), else of $COLUMNS, else 80.
int TerminalColumns(int fd);

// The line for percent (0-100), at most columns - 1 characters so that the
// cursor never wraps: "LABEL [####----] 42%", the bar shortened or left out
// when the terminal is narrow.
std::string ProgressLine(const std::string &label, int percent, int columns);

}  // namespace fwsim
