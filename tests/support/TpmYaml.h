// PCR values as tpm2-tools print them in YAML: a "sha256:" (or "sha384:")
// line heads a bank and "  7 : 0x..." lines follow, as in tpm2_eventlog's
// "pcrs:" section and tpm2_pcrread's output.
#pragma once

#include <map>
#include <string>

namespace fwtest {

// bank -> PCR number (as text) -> lower-case hex.
std::map<std::string, std::map<std::string, std::string>> YamlPcrs(const std::string &yaml);

}  // namespace fwtest
