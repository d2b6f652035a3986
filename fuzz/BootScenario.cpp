// The boot-scenario reader over fuzzed scenario text. Image files are
// looked for beside the scenario, in fuzz/data/scenario/. A scenario is
// either taken whole or refused with the file and line.
#include <cstdint>
#include <string>

#include "platform/scenario/BootScenario.h"
#include "support/Check.h"

namespace dxe = platform::dxe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const dxe::ScenarioLoad load = dxe::ParseScenario(text, "fuzz.json", FUZZ_SCENARIO_DIR);
  FUZZ_CHECK(load.scenario.has_value() == load.error.empty(), load.error);
  if (!load.scenario) {
    FUZZ_CHECK(load.error.rfind("fuzz.json:", 0) == 0, load.error);
    return 0;
  }
  for (const dxe::ScenarioStep &step : load.scenario->steps) {
    if (!step.path.empty())
      FUZZ_CHECK(dxe::DevicePathSize(step.path.data(), step.path.size()) == step.path.size(),
                 "step path not well formed: " + step.pathText);
    FUZZ_CHECK(!step.hasFile || !step.file.empty(), "an empty image file was taken: " + step.fileName);
  }
  for (const dxe::ScenarioDevice &device : load.scenario->devices)
    FUZZ_CHECK(dxe::DevicePathSize(device.path.data(), device.path.size()) == device.path.size(),
               "device path not well formed: " + device.id);
  return 0;
}
