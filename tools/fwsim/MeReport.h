// What fwsim update reports of the board's ME and of the reset the driver
// armed: what the update image asks of the ME (read by the tool), whether the
// run came to the ME at all, and what the ME model did; judged once into a
// line and a verdict that the text and the JSON report both print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MeTarget.h"

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform::board {
class ManagementEngine;
}

namespace fwsim {

struct MeReport {
  bool present = false;  // the board has an ME
  MeVersions versionsBefore, versionsAfter;
  MeTarget target;                      // what the update image asks of the ME
  std::string notReached;               // why the run never came to the ME pass ("" when it did)
  bool sent = false;                    // an ME image reached the ME this run
  bool updated = false;                 // and the ME applied it
  std::optional<uint32_t> finalStatus;  // of the ME's end reply or its refusal; nullopt: none this run
  std::string refusal;                  // why the ME refused what it received ("" when it did not)
  std::string fault;                    // the injected fault's kind ("" for none)
  bool stillApplying = false;           // the ME never finished
  std::vector<std::string> violations;  // protocol violations the ME saw

  // Set by JudgeMe.
  bool ok = false;   // the ME runs what the image asks (or nothing was asked)
  std::string line;  // one line for people: what the ME did with the image, and why not
};

struct ResetReport {
  bool armed = false;
  std::string type;     // "platform-specific", "cold", ...
  std::string dataHex;  // the reset data
};

// Fills what happened this run from me (nullptr: no ME).
void FillMeReport(MeReport &report, const platform::board::ManagementEngine *me);
// Sets ok and line from the rest of the report. The ME is done only when it
// now runs the image's versions, or ran them already (then nothing was
// needed), or the update image carries no ME file.
void JudgeMe(MeReport &report);
// Why the ME does not hold what the run asked of it; "" when it does, and
// when the run never came to the ME (the failed call says why).
std::string MeProblem(const MeReport &report);
std::string ResetTypeName(EFI_RESET_TYPE type);

}  // namespace fwsim
