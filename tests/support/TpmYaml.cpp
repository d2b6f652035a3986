#include "support/TpmYaml.h"

#include <cctype>
#include <regex>
#include <sstream>

namespace fwtest {

std::map<std::string, std::map<std::string, std::string>> YamlPcrs(const std::string &yaml) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream lines(yaml);
  std::string line, bank;
  const std::regex bankLine(R"(^\s*(sha256|sha384):\s*$)");
  const std::regex pcrLine(R"(^\s+(\d+)\s*:\s*0x([0-9A-Fa-f]+)\s*$)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, bankLine)) {
      bank = m[1];
    } else if (!bank.empty() && std::regex_search(line, m, pcrLine)) {
      std::string hex = m[2];
      for (char &c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out[bank][m[1]] = hex;
    }
  }
  return out;
}

}  // namespace fwtest
