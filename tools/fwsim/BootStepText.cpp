// fwsim boot's text report of the steps.
#include <cstdio>
#include <iostream>

#include "BootStepReport.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

using platform::dxe::ObservedOrigin;
using platform::dxe::ReplayResult;
using platform::dxe::Scenario;
using platform::dxe::ScenarioStep;
using platform::dxe::StepKind;
using platform::dxe::StepOutcome;
using DeferredList = std::vector<platform::dxe::DeferredEntryView>;

std::string Hex32(uint32_t value) { return platform::Hex(value, 8); }

// The step as a person wrote it: its name and what it names.
std::string Describe(const Scenario &s, const ScenarioStep &st) {
  switch (st.kind) {
    case StepKind::Load: return "load Warden";
    case StepKind::RequestImage: {
      std::string out = "request-image " + PathText(st);
      if (st.hasFile)
        out += " (file " + st.fileName + ", " + std::to_string(st.file.size()) + " bytes)";
      else
        out += " (no file)";
      if (st.bootPolicy) out += " boot-policy";
      return out;
    }
    case StepKind::Connect: return "connect " + PathText(st);
    case StepKind::InstallVolume: return "install-volume " + s.volumes[static_cast<size_t>(st.target)].id;
    case StepKind::InstallDevice: return "install-device " + s.devices[static_cast<size_t>(st.target)].id;
    case StepKind::InstallProtocol: return std::string("install-protocol ") + platform::dxe::ProtocolName(st.protocol);
    case StepKind::ReadyToLock: return "ready-to-lock (install EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL)";
    case StepKind::EndOfDxe: return "end-of-dxe (signal the End-of-DXE group)";
    case StepKind::ReadyToBoot: return "ready-to-boot (signal the ready-to-boot group)";
    case StepKind::DeferredList: return "deferred-list (GetImageInfo until EFI_NOT_FOUND)";
  }
  return st.name;
}

void PrintStatus(const StepOutcome &o) {
  std::cout << "      status: " << platform::dxe::StatusName(o.status);
  if (o.stateStatus) std::cout << "; FileAuthenticationState: " << platform::dxe::StatusName(*o.stateStatus);
  std::cout << "\n";
}

// What the protocols show of a requested image's origin.
void PrintOrigin(const StepOutcome &o) {
  std::cout << "      origin: " << platform::dxe::ObservedOriginText(o.origin);
  if (o.listIndex) std::cout << ", deferred entry " << *o.listIndex;
  std::cout << "\n";
  if (o.origin == ObservedOrigin::NotObservable && o.wasDeferredEarlier)
    std::cout << "      (this path was deferred before End-of-DXE)\n";
}

void PrintPolicy(const StepOutcome &o) {
  if (!*o.policyAsked)
    std::cout << "      device-path policy: not asked\n";
  else
    std::cout << "      device-path policy: " << (o.policyDenied ? "refused the path" : "allowed the path") << "\n";
}

// The deferred list as the step's walk read it.
void PrintDeferred(const StepOutcome &o) {
  std::cout << "      " << o.deferred.size() << (o.deferred.size() == 1 ? " entry" : " entries") << ", walk ended with "
            << platform::dxe::StatusName(o.listEnd) << "\n";
  for (size_t i = 0; i < o.deferred.size(); ++i) {
    const auto &e = o.deferred[i];
    std::cout << "      [" << i << "] " << e.path << "  boot option: " << (e.bootOption ? "yes" : "no");
    if (!e.imageNull || e.imageSize != 0)
      std::cout << "  image " << (e.imageNull ? "null" : "set") << ", size " << e.imageSize;
    std::cout << "\n";
  }
}

// One step and what came of it; lastList is where the last deferred list read is kept.
void PrintStep(const Scenario &s, const ReplayResult &r, const StepOutcome &o, const DeferredList *&lastList) {
  const ScenarioStep &st = *o.step;
  std::printf("%2zu  line %-4d %s\n", o.index, st.line, Describe(s, st).c_str());
  if (!o.ran) {
    std::cout << "      not run (the boot had ended)\n";
    return;
  }
  if (ShowsStatus(st.kind)) PrintStatus(o);
  if (st.kind == StepKind::RequestImage) PrintOrigin(o);
  if (o.policyAsked) PrintPolicy(o);
  if (st.kind == StepKind::DeferredList) {
    lastList = &o.deferred;
    PrintDeferred(o);
  }
  if (!o.note.empty()) std::cout << "      note: " << o.note << "\n";
  if (o.endedBoot) std::cout << "      the boot ended here (" << EndingName(r.ending) << ")\n";
}

void PrintEnding(const ReplayResult &r) {
  if (r.ending == platform::BootResult::Kind::Running) {
    std::cout << "Boot: still running after the last step (no halt)\n";
    return;
  }
  std::cout << "Boot: " << EndingName(r.ending) << " during step " << r.endingStep;
  if (r.ending == platform::BootResult::Kind::Fault) std::cout << ": " << r.fault;
  if (r.lastStatusCode)
    std::cout << ", after status code type " << Hex32(r.lastStatusCode->first) << " value "
              << Hex32(r.lastStatusCode->second);
  else
    std::cout << ", no status code was reported";
  std::cout << "\n";
}

}  // namespace

void PrintReplayText(const std::string &file, const Scenario &s, const ReplayResult &r) {
  std::cout << "Boot scenario " << file << "\n";
  if (!s.description.empty()) std::cout << "  " << s.description << "\n";
  std::cout << "\n";
  const DeferredList *lastList = nullptr;
  for (const StepOutcome &o : r.steps) PrintStep(s, r, o, lastList);
  std::cout << "\n";
  if (lastList != nullptr) {
    std::cout << "Deferred images, as the boot manager last read them: " << lastList->size() << "\n";
    for (const auto &e : *lastList) std::cout << "  " << e.path << (e.bootOption ? "  (boot option)" : "") << "\n";
  }
  PrintEnding(r);
  for (const auto &f : r.modelFaults) std::cout << "model fault: " << f << "\n";
}

}  // namespace fwsim
