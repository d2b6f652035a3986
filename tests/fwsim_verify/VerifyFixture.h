// fwsim verify run as a person runs it, over images built here and signed by
// peer tools, with the JSON report parsed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Peers.h"
#include "support/FwsimRun.h"
#include "support/PeImageBuilder.h"

namespace fwsim_verify {

// A small valid unsigned image; sections fill their file-aligned space, so
// every signing tool hashes the same bytes.
inline Bytes PlainImage(uint8_t fill = 0x11) {
  return test_support::PeImageBuilder().AddSection(0x400, fill).AddSection(0x200, 0x22).Build();
}

inline std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Verdict {
  fwtest::FwsimRun run;
  nlohmann::json json;
  const nlohmann::json &Image(size_t i = 0) const { return json["images"][i]; }
};

// fwsim verify --json with the arguments given.
inline Verdict VerifyJson(std::vector<std::string> args) {
  args.insert(args.begin(), {"verify", "--json"});
  Verdict v{fwtest::RunFwsim(args), nullptr};
  v.json = v.run.Json();
  return v;
}

}  // namespace fwsim_verify
