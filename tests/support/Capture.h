// What a shell command prints on stdout, for tests that ask outside tools
// (objdump, tpm2-tools, pesign). Empty when the command cannot be started.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace fwtest {

inline std::string CaptureCommand(const std::string &command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, got);
  return out;
}

}  // namespace fwtest
