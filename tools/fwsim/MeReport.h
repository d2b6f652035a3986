// What fwsim update reports of the board's ME and of the reset the driver
// armed: gathered from the ME model after the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform::board {
class ManagementEngine;
}

namespace fwsim {

using MeVersions = std::vector<std::pair<std::string, std::string>>;  // partition, "a.b.c.d"

struct MeReport {
  bool present = false;  // the board has an ME
  MeVersions versionsBefore, versionsAfter;
  bool sent = false;       // an ME image reached the ME this run
  bool updated = false;    // and the ME applied it
  std::optional<uint32_t> finalStatus;  // of the ME's end reply or its refusal; nullopt: none this run
  std::string refusal;     // why the ME refused what it received ("" when it did not)
  std::string fault;       // the injected fault's kind ("" for none)
  bool stillApplying = false;  // the ME never finished
  std::vector<std::string> violations;  // protocol violations the ME saw
};

struct ResetReport {
  bool armed = false;
  std::string type;     // "platform-specific", "cold", ...
  std::string dataHex;  // the reset data
};

// Fills what happened this run from me (nullptr: no ME).
void FillMeReport(MeReport &report, const platform::board::ManagementEngine *me);
// One line for people: what the ME did with the image, and why not.
std::string MeLine(const MeReport &report);
// Why the ME does not hold what the run asked of it; "" when it does.
std::string MeProblem(const MeReport &report);
std::string ResetTypeName(EFI_RESET_TYPE type);

}  // namespace fwsim
