// Runs the built fwsim as a person would, without a shell: the arguments as
// given, stdout and stderr kept apart, the exit code, and the stdout JSON
// parsed (never searched as text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fwtest {

struct FwsimRun {
  int exitCode = -1;  // -1: the tool did not exit normally
  std::string out, err;

  // stdout as one JSON document; a test failure (and null) when it is not one.
  nlohmann::json Json() const;
};

struct FwsimLimits {
  // RLIMIT_FSIZE of the tool: a write past it fails with EFBIG.
  std::optional<uint64_t> fileSizeLimit;
  // Set in the tool's environment ("NAME=value").
  std::vector<std::string> environment;
  // The tool's standard input (nothing: /dev/null... an empty pipe).
  std::string input;
};

// Where document breaks the tool's one style for numbers (every integer a
// JSON number, addresses too): the JSON pointers of strings that are only a
// hexadecimal number ("0x1F").
std::vector<std::string> NumbersAsStrings(const nlohmann::json &document);

FwsimRun RunFwsim(const std::vector<std::string> &args, const FwsimLimits &limits = {});

}  // namespace fwtest
