// The "platform" member of a scenario: flash areas, measurement, Secure
// Boot, volumes, devices, the device-path policy and the status-code
// protocol, checked into the scenario.
#pragma once

#include "platform/scenario/BootScenario.h"
#include "platform/scenario/JsonReader.h"
#include "platform/scenario/ScenarioFiles.h"
#include "platform/scenario/ScenarioIds.h"

namespace platform::dxe::scenario {

void ReadPlatform(const JsonValue &v, Scenario &s, ScenarioIds &ids, const ScenarioFiles &files);

// "volumes": their ids first, so that a parent may come later in the list.
void ReadVolumes(const JsonValue &v, Scenario &s, ScenarioIds &ids);

// "devices", each of a kind with members of its own.
void ReadDevices(const JsonValue &v, Scenario &s, ScenarioIds &ids, const ScenarioFiles &files);

}  // namespace platform::dxe::scenario
