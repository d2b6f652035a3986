// The "steps" of a scenario, each checked against the platform and the
// steps before it: Warden loaded before what needs it, a volume or device
// installed once, its parent first, a protocol not installed twice.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/scenario/BootScenario.h"
#include "platform/scenario/ScenarioFiles.h"
#include "platform/scenario/ScenarioIds.h"
#include "platform/scenario/ScenarioMembers.h"

namespace platform::dxe::scenario {

class StepChecker {
 public:
  StepChecker(Scenario &s, const ScenarioIds &ids, const ScenarioFiles &files) : s_(s), ids_(ids), files_(files) {}

  // Step number (counted from 1) of "steps", appended to the scenario.
  void Read(const JsonValue &item, size_t number);

 private:
  struct StepRow;
  static const std::vector<StepRow> &StepRows();
  const StepRow &RowOf(const JsonValue &item, size_t number, std::string &kind) const;

  void LoadStep(const Members &m, const JsonValue &item, const std::string &what, ScenarioStep &st);
  void RequestStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st);
  void ConnectStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st);
  void InstallVolumeStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st);
  void InstallDeviceStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st);
  void InstallProtocolStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st);
  void NoMoreToRead(const Members &, const JsonValue &, const std::string &, ScenarioStep &) {}

  // Refuses a protocol that is installed at start or by an earlier step.
  void CheckNotInstalled(const Members &m, ScenarioProtocol protocol);
  int DeviceIndex(const JsonValue &v, const std::string &key) const;

  Scenario &s_;
  const ScenarioIds &ids_;
  const ScenarioFiles &files_;
  std::map<int, size_t> volumeStep_, deviceStep_;
  bool loaded_ = false;
  int loadLine_ = 0;
  bool policyInstalled_ = false;
  bool statusCodeInstalled_ = false;
  bool measurementInstalled_ = false;
};

}  // namespace platform::dxe::scenario
