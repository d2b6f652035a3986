#include "BootStepReport.h"

#include "platform/dxe/DevicePathFormat.h"

namespace fwsim {

std::string PathText(const platform::dxe::ScenarioStep &st) {
  return st.path.empty() ? st.pathText : platform::dxe::FormatDevicePath(st.path);
}

bool ShowsStatus(platform::dxe::StepKind kind) {
  return kind != platform::dxe::StepKind::EndOfDxe && kind != platform::dxe::StepKind::ReadyToBoot;
}

std::string EndingName(platform::BootResult::Kind kind) {
  switch (kind) {
    case platform::BootResult::Kind::Halt: return "halt";
    case platform::BootResult::Kind::Reset: return "reset";
    case platform::BootResult::Kind::Fault: return "fault";
    case platform::BootResult::Kind::Running: break;
  }
  return "running";
}

}  // namespace fwsim
