// Where a tool the tests run or compare against is installed: the first
// executable of that name in a folder of PATH, then in the sbin folders
// (/usr/sbin, /sbin), which a user's PATH may leave out; nullopt when it is
// nowhere. A test skips, saying so, when a tool it needs is missing.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace fwtest {

inline std::optional<std::filesystem::path> FindTool(const std::string &name) {
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (!std::filesystem::is_directory(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

inline bool HaveTool(const std::string &name) { return FindTool(name).has_value(); }

}  // namespace fwtest
