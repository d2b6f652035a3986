// Input files of the Secure Boot commands (verify, db/dbx apply): each is
// read whole up to a bound, so a longer file or an endless device is
// refused without being read on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

inline constexpr size_t kMaxInputFile = size_t{256} << 20;

// The file, or a refusal (exit 3) that names it; what: the option that gave it ("--db"), or "".
std::vector<uint8_t> ReadInput(const std::string &file, const std::string &what);

// A refusal (exit 2) when output is one of inputs (the same path, or a link
// to the same file), or when an input is the OUTPUT.tmp the result is first
// written to: a result is never written over what it was made from.
void RefuseOutputOverInput(const std::string &output, const std::vector<std::pair<std::string, std::string>> &inputs);

}  // namespace fwsim
