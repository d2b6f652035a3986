// What one fwsim update run did, gathered once and printed as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MeReport.h"
#include "Output.h"
#include "UpdateVerdict.h"

namespace fwsim {

struct CallResult {
  std::optional<uint32_t> code;  // nullopt: the boot ended during the call
  std::string statusText;
  int32_t pendingUnits = 0;
};

struct UpdateOutcome {
  CallResult validate;
  std::optional<CallResult> update;
  bool validateOnly = false;
  bool writePhase = false;  // this run opened a write phase
  int cmosSeconds = 0;
  uint64_t blocksWritten = 0, blocksRefused = 0;
  std::vector<std::string> refusals;
  std::string smmRefusal;
  bool flashChanged = false;
  MeReport me;
  ResetReport reset;
  UpdateVerdict verdict;
};

// "result: the image is valid for this board", or that Validate refused it.
std::string ValidateOnlyResult(const UpdateOutcome &o);

// Why the run never came to the ME pass, the last region pass of an update
// pass that went on to its write phase; "" when it did.
std::string MeNotReached(const UpdateOutcome &o);

// The text report on stdout.
void PrintUpdateOutcome(const UpdateOutcome &o);

// The JSON document's members for the calls, the board and the verdict.
Json UpdateOutcomeJson(const UpdateOutcome &o);

}  // namespace fwsim
