/*
 * Finds the terminal's width and builds the text of a one-line progress bar, without printing it.
 * The width from TerminalColumns is meant to be passed to ProgressLine as columns. ProgressLine
 * keeps no state, so a redraw depends on its arguments alone.
 */
#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/Text.h"

namespace fwsim {

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char *columns = std::getenv("COLUMNS"); columns != nullptr) {
    if (std::optional<uint64_t> value = platform::ParseNumber(columns, 10000); value && *value > 0) {
      return static_cast<int>(*value);
    }
  }
  return 80;
}

std::string ProgressLine(const std::string &label, int percent, int columns) {
  percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  char tail[8];
  std::snprintf(tail, sizeof tail, "%3d%%", percent);
  std::string head = label;
  if (head.size() < 10) head.resize(10, ' ');
  const int room = columns - 1;
  // head + " [" + bar + "] " + tail
  const int fixed = static_cast<int>(head.size()) + 4 + static_cast<int>(sizeof "100%" - 1);
  const int width = room - fixed;
  // With 80 columns and a label padded to 10, fixed is 18 and width 61, capped to 40 below; with
  // 22 columns width is 3 and just the percentage remains.
  if (width < 4) {
    std::string line = std::string(tail);
    return static_cast<int>(line.size()) <= room ? line : "";
  }
  const int barWidth = width > 40 ? 40 : width;
  std::string bar(static_cast<size_t>(percent * barWidth / 100), '#');
  bar.resize(static_cast<size_t>(barWidth), '-');
  return head + " [" + bar + "] " + tail;
}

}  // namespace fwsim
