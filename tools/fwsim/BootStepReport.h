// fwsim boot's report of the replayed steps: each step as the scenario
// names it with what Warden answered, the deferred list as the boot manager
// last read it and how the boot ended; as text or as JSON.
#pragma once

#include <string>

#include "Output.h"
#include "platform/scenario/BootReplay.h"
#include "platform/scenario/BootScenario.h"

namespace fwsim {

// A path as the tool prints it: the text form with hexadecimal numbers,
// whatever spelling the scenario used.
std::string PathText(const platform::dxe::ScenarioStep &st);

// Whether a step of this kind reports the status Warden returned.
bool ShowsStatus(platform::dxe::StepKind kind);

// "halt", "reset", "fault" or "running".
std::string EndingName(platform::BootResult::Kind kind);

void PrintReplayText(const std::string &file, const platform::dxe::Scenario &s, const platform::dxe::ReplayResult &r);

// {"scenario","description","steps","deferred","boot","model_faults"}
Json ReplayJson(const std::string &file, const platform::dxe::Scenario &s, const platform::dxe::ReplayResult &r);

}  // namespace fwsim
