// Replays a checked boot scenario on a fresh Platform with a DxeBoard: sets
// the platform up, runs the steps in order, and
// records what each step returned and what could be observed of Warden's
// decision. A halt ends the replay; later steps are marked as not run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/scenario/BootScenario.h"
#include "platform/measure/MeasuredBoot.h"
#include "platform/dxe/PlatformProtocols.h"
#include "platform/dxe/SecurityCalls.h"
#include "platform/secureboot/SignatureService.h"

namespace platform::dxe {

// What the protocols let one see of an image's origin. Warden returns no
// origin; before End-of-DXE the deferral step shows whether it counted the
// image as firmware (the image passes) or not (it is refused and listed).
// After End-of-DXE every image passes that step, so nothing shows.
enum class ObservedOrigin {
  NotApplicable,    // no image buffer: the request is not classified
  Firmware,         // passed the deferral step before End-of-DXE
  Deferred,         // not firmware: refused and added to the deferred list
  DeferredAgain,    // not firmware: refused, already on the list
  RefusedUnlisted,  // not firmware: refused by the deferral step without a list entry
  NotObservable,    // after End-of-DXE, or refused where the cause cannot be told
};
const char *ObservedOriginName(ObservedOrigin origin);  // "firmware", "not-firmware", ...
std::string ObservedOriginText(ObservedOrigin origin);  // for people

struct DeferredEntryView {
  std::string path;  // text form
  bool bootOption;
  bool imageNull;
  uint64_t imageSize;
};

struct StepOutcome {
  size_t index = 0;  // 1-based
  const ScenarioStep *step = nullptr;
  bool ran = false;
  bool endedBoot = false;  // the boot ended during this step
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<EFI_STATUS> stateStatus;  // FileAuthenticationState of a request without a file
  ObservedOrigin origin = ObservedOrigin::NotApplicable;
  std::optional<size_t> listIndex;  // the image's place in the deferred list, when seen
  bool wasDeferredEarlier = false;  // the path was on the list before End-of-DXE
  std::optional<bool> policyAsked;  // only when the policy protocol is installed
  bool policyDenied = false;
  std::vector<DeferredEntryView> deferred;  // deferred-list
  EFI_STATUS listEnd = EFI_SUCCESS;         // status that ended the walk
  std::string note;                         // anything else worth saying
  // What the step left behind, so a report can show it beside the step: the
  // measurements it added ([from, to) of MeasuredBootResult::measurements),
  // the image execution records the table gained ([from, to) of the final
  // table) and the signature service's operations during the step.
  size_t measurementsFrom = 0, measurementsTo = 0;
  size_t executionRecordsFrom = 0, executionRecordsTo = 0;
  std::vector<SignatureServiceModel::Operation> signatureOperations;
};

// What measured boot left, when the scenario has the measurement service.
struct MeasuredBootResult {
  std::string tpmKind;         // "swtpm" or "model"
  std::string fallbackReason;  // why the built-in bank stood in for swtpm
  std::vector<Measurement> measurements;
  std::vector<std::string> notes;  // the service's refusals, with reasons
  std::vector<PcrValue> pcrs;      // PCRs 0 to 7; empty when they could not be read
  std::string pcrError;
  EventLog log;
};

struct ReplayResult {
  std::vector<StepOutcome> steps;
  BootResult::Kind ending = BootResult::Kind::Running;
  size_t endingStep = 0;  // 1-based step during which the boot ended
  std::string fault;      // a fault ending: what happened
  std::optional<std::pair<uint32_t, uint32_t>> lastStatusCode;
  std::vector<StatusCodeModel::Report> statusCodes;
  std::vector<std::string> modelFaults;  // faults the platform model detected
  std::string setupError;                // the platform could not be set up
  std::optional<MeasuredBootResult> measured;
};

struct ReplayOptions {
  TpmChoice tpm = TpmChoice::Swtpm;
  // Called after the last step, once the PCRs are read, while the platform
  // and the TPM still exist (measured is null without the measurement service).
  std::function<void(Platform &, MeasuredBoot *measured)> inspect;
};

ReplayResult Replay(const Scenario &scenario, const ReplayOptions &options = {});

// "EFI_ACCESS_DENIED", or "0x..." for an unnamed status.
std::string StatusName(EFI_STATUS status);

}  // namespace platform::dxe
