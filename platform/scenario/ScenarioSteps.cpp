#include "platform/scenario/ScenarioSteps.h"

#include <utility>

namespace platform::dxe::scenario {

// One row per step kind: its name, the members it may have besides
// "step", whether Warden must be loaded by then, and the reader of the rest.
struct StepChecker::StepRow {
  const char *name;
  StepKind kind;
  std::vector<std::string> members;
  bool needsLoaded;
  void (StepChecker::*read)(const Members &m, const JsonValue &item, const std::string &what, ScenarioStep &st);
};

const std::vector<StepChecker::StepRow> &StepChecker::StepRows() {
  static const std::vector<StepRow> kRows = {
      {"load", StepKind::Load, {"driver"}, false, &StepChecker::LoadStep},
      {"request-image",
       StepKind::RequestImage,
       {"path", "file", "boot-policy", "authentication-status"},
       true,
       &StepChecker::RequestStep},
      {"connect", StepKind::Connect, {"path"}, true, &StepChecker::ConnectStep},
      {"install-volume", StepKind::InstallVolume, {"volume"}, false, &StepChecker::InstallVolumeStep},
      {"install-device", StepKind::InstallDevice, {"device"}, false, &StepChecker::InstallDeviceStep},
      {"install-protocol", StepKind::InstallProtocol, {"protocol"}, false, &StepChecker::InstallProtocolStep},
      {"end-of-dxe", StepKind::EndOfDxe, {}, false, &StepChecker::NoMoreToRead},
      {"ready-to-lock", StepKind::ReadyToLock, {}, false, &StepChecker::NoMoreToRead},
      {"ready-to-boot", StepKind::ReadyToBoot, {}, false, &StepChecker::NoMoreToRead},
      {"deferred-list", StepKind::DeferredList, {}, true, &StepChecker::NoMoreToRead},
  };
  return kRows;
}

// The row of the step's kind, which kind receives as written.
const StepChecker::StepRow &StepChecker::RowOf(const JsonValue &item, size_t number, std::string &kind) const {
  if (!item.IsObject()) Refuse(item, "step " + std::to_string(number) + " must be an object");
  const JsonValue *kindValue = item.Find("step");
  if (kindValue == nullptr) Refuse(item, "step " + std::to_string(number) + " needs a \"step\" member");
  kind = Members::AsString(*kindValue, "step");
  const StepRow *row = nullptr;
  std::vector<std::string> names;
  for (const StepRow &r : StepRows()) {
    names.push_back(r.name);
    if (kind == r.name) row = &r;
  }
  if (row == nullptr) Refuse(*kindValue, "unknown step \"" + kind + "\" (known: " + Join(names) + ")");
  return *row;
}

void StepChecker::Read(const JsonValue &item, size_t number) {
  std::string kind;
  const StepRow &row = RowOf(item, number, kind);
  std::string what = "step " + std::to_string(number) + " (" + kind + ")";
  std::vector<std::string> members = {"step"};
  members.insert(members.end(), row.members.begin(), row.members.end());
  Members m(item, what, members);
  if (row.needsLoaded && !loaded_) Refuse(item, what + " needs Warden loaded by an earlier \"load\" step");
  ScenarioStep st;
  st.line = item.line;
  st.name = kind;
  st.kind = row.kind;
  (this->*row.read)(m, item, what, st);
  if (st.kind == StepKind::InstallVolume) volumeStep_[st.target] = number;
  if (st.kind == StepKind::InstallDevice) deviceStep_[st.target] = number;
  s_.steps.push_back(std::move(st));
}

void StepChecker::LoadStep(const Members &m, const JsonValue &item, const std::string &what, ScenarioStep &) {
  std::string driver = m.OptString("driver").value_or("Warden");
  if (driver != "Warden") Refuse(m.Need("driver"), "only \"Warden\" can be loaded, not \"" + driver + "\"");
  if (loaded_) Refuse(item, what + ": Warden is loaded already (line " + std::to_string(loadLine_) + ")");
  loaded_ = true;
  loadLine_ = item.line;
}

void StepChecker::RequestStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
  st.path = ParsePath(m.Need("path"), "path", &st.pathText);
  if (auto file = m.OptString("file")) {
    st.hasFile = true;
    st.fileName = *file;
    st.file = files_.ReadFile(m.Need("file"), *file);
    if (m.Get("authentication-status") != nullptr)
      Refuse(*m.Get("authentication-status"), "\"authentication-status\" applies to requests without a file");
  }
  st.bootPolicy = m.Bool("boot-policy", false);
  st.authenticationStatus = static_cast<uint32_t>(m.Number("authentication-status", 0, UINT32_MAX));
}

void StepChecker::ConnectStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
  st.path = ParsePath(m.Need("path"), "path", &st.pathText);
}

void StepChecker::InstallVolumeStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
  st.target = ids_.VolumeIndex(m.Need("volume"), "volume");
  const ScenarioVolume &vol = s_.volumes[st.target];
  if (vol.atStart || volumeStep_.count(st.target) != 0)
    Refuse(m.Need("volume"), "volume \"" + vol.id + "\" is installed already");
  if (vol.parent >= 0 && !s_.volumes[vol.parent].atStart && volumeStep_.count(vol.parent) == 0)
    Refuse(m.Need("volume"),
           "volume \"" + vol.id + "\" needs its parent \"" + s_.volumes[vol.parent].id + "\" installed first");
}

void StepChecker::InstallDeviceStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
  st.target = DeviceIndex(m.Need("device"), "device");
  const ScenarioDevice &dev = s_.devices[st.target];
  if (dev.atStart || deviceStep_.count(st.target) != 0)
    Refuse(m.Need("device"), "device \"" + dev.id + "\" is installed already");
}

void StepChecker::InstallProtocolStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
  static const std::vector<std::pair<std::string, ScenarioProtocol>> kProtocols = {
      {"verification-trigger", ScenarioProtocol::VerificationTrigger}, {"ready-to-lock", ScenarioProtocol::ReadyToLock},
      {"device-path-policy", ScenarioProtocol::DevicePathPolicy},      {"status-code", ScenarioProtocol::StatusCode},
      {"measurement-service", ScenarioProtocol::MeasurementService},
  };
  std::string name = m.String("protocol");
  std::vector<std::string> names;
  bool known = false;
  for (const auto &[n, protocol] : kProtocols) {
    names.push_back(n);
    if (n == name) {
      st.protocol = protocol;
      known = true;
    }
  }
  if (!known) Refuse(m.Need("protocol"), "unknown protocol \"" + name + "\" (known: " + Join(names) + ")");
  CheckNotInstalled(m, st.protocol);
  if (st.protocol == ScenarioProtocol::ReadyToLock) st.kind = StepKind::ReadyToLock;
}

void StepChecker::CheckNotInstalled(const Members &m, ScenarioProtocol protocol) {
  if (protocol == ScenarioProtocol::DevicePathPolicy) {
    if (s_.policyAtStart || policyInstalled_) Refuse(m.Need("protocol"), "the device-path policy is installed already");
    policyInstalled_ = true;
  }
  if (protocol == ScenarioProtocol::StatusCode) {
    if (s_.statusCodeAtStart || statusCodeInstalled_)
      Refuse(m.Need("protocol"), "the status-code protocol is installed already");
    statusCodeInstalled_ = true;
  }
  if (protocol == ScenarioProtocol::MeasurementService) {
    if (!s_.measurement)
      Refuse(m.Need("protocol"), "the measurement service needs a \"measurement\" member in \"platform\"");
    if (s_.measurement->serviceAtStart || measurementInstalled_)
      Refuse(m.Need("protocol"), "the measurement service is installed already");
    measurementInstalled_ = true;
  }
}

int StepChecker::DeviceIndex(const JsonValue &v, const std::string &key) const {
  std::string id = Members::AsString(v, key);
  for (size_t i = 0; i < s_.devices.size(); ++i)
    if (s_.devices[i].id == id) return static_cast<int>(i);
  Refuse(v, "\"" + key + "\" names no device: \"" + id + "\"");
}

}  // namespace platform::dxe::scenario
