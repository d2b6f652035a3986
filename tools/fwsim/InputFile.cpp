#include "InputFile.h"

#include <filesystem>

#include "Command.h"
#include "platform/core/Files.h"

namespace fwsim {

std::vector<uint8_t> ReadInput(const std::string &file, const std::string &what) {
  try {
    return platform::ReadBinaryFile(file, kMaxInputFile);
  } catch (const platform::FileError &e) {
    throw CommandError(kExitBadInput, what.empty() ? e.what() : what + " " + e.what());
  }
}

void RefuseOutputOverInput(const std::string &output, const std::vector<std::pair<std::string, std::string>> &inputs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(output, ec);
  // The result is written to OUTPUT.tmp first, which must not be an input either.
  const fs::path temp = fs::weakly_canonical(output + ".tmp", ec);
  for (const auto &[option, file] : inputs) {
    std::error_code same;
    const bool equivalent = fs::exists(output, same) && fs::equivalent(output, file, same);
    const fs::path in = fs::weakly_canonical(file, same);
    if (equivalent || (!ec && !same && (in == out || in == temp)))
      throw CommandError(kExitUsage, "-o " + output + " is also the input " + (option.empty() ? "" : option + " ") +
                                         file + "; write the result to another file");
  }
}

}  // namespace fwsim
