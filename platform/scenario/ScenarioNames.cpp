// The names scenario files and reports give step kinds and protocols.
#include "platform/scenario/BootScenario.h"

namespace platform::dxe {

const char *StepName(StepKind kind) {
  switch (kind) {
    case StepKind::Load: return "load";
    case StepKind::RequestImage: return "request-image";
    case StepKind::Connect: return "connect";
    case StepKind::InstallVolume: return "install-volume";
    case StepKind::InstallDevice: return "install-device";
    case StepKind::InstallProtocol: return "install-protocol";
    case StepKind::EndOfDxe: return "end-of-dxe";
    case StepKind::ReadyToLock: return "ready-to-lock";
    case StepKind::ReadyToBoot: return "ready-to-boot";
    case StepKind::DeferredList: return "deferred-list";
  }
  return "?";
}

const char *ProtocolName(ScenarioProtocol protocol) {
  switch (protocol) {
    case ScenarioProtocol::VerificationTrigger: return "verification-trigger";
    case ScenarioProtocol::ReadyToLock: return "ready-to-lock";
    case ScenarioProtocol::DevicePathPolicy: return "device-path-policy";
    case ScenarioProtocol::StatusCode: return "status-code";
    case ScenarioProtocol::MeasurementService: return "measurement-service";
  }
  return "?";
}

}  // namespace platform::dxe
