// fwsim boot: replay a DXE boot from a scenario file and show, step by step,
// what Warden answered, the deferred list as the boot manager reads it, and
// the halt if there was one.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Command.h"
#include "Json.h"
#include "platform/dxe/BootReplay.h"
#include "platform/dxe/BootScenario.h"

namespace fwsim {
namespace {

using platform::dxe::ObservedOrigin;
using platform::dxe::ReplayResult;
using platform::dxe::Scenario;
using platform::dxe::ScenarioStep;
using platform::dxe::StepKind;
using platform::dxe::StepOutcome;

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The step as a person wrote it: its name and what it names.
std::string Describe(const Scenario &s, const ScenarioStep &st) {
  switch (st.kind) {
    case StepKind::Load: return "load Warden";
    case StepKind::RequestImage: {
      std::string out = "request-image " + st.pathText;
      if (st.hasFile) out += " (file " + st.fileName + ", " + std::to_string(st.file.size()) + " bytes)";
      else out += " (no file)";
      if (st.bootPolicy) out += " boot-policy";
      return out;
    }
    case StepKind::Connect: return "connect " + st.pathText;
    case StepKind::InstallVolume: return "install-volume " + s.volumes[static_cast<size_t>(st.target)].id;
    case StepKind::InstallDevice: return "install-device " + s.devices[static_cast<size_t>(st.target)].id;
    case StepKind::InstallProtocol:
      return std::string("install-protocol ") + platform::dxe::ProtocolName(st.protocol);
    case StepKind::ReadyToLock: return "ready-to-lock (install EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL)";
    case StepKind::EndOfDxe: return "end-of-dxe (signal the End-of-DXE group)";
    case StepKind::ReadyToBoot: return "ready-to-boot (signal the ready-to-boot group)";
    case StepKind::DeferredList: return "deferred-list (GetImageInfo until EFI_NOT_FOUND)";
  }
  return st.name;
}

bool ShowsStatus(StepKind kind) { return kind != StepKind::EndOfDxe && kind != StepKind::ReadyToBoot; }

std::string EndingName(platform::BootResult::Kind kind) {
  return kind == platform::BootResult::Kind::Halt ? "halt" : kind == platform::BootResult::Kind::Reset ? "reset" : "running";
}

void PrintText(const std::string &file, const Scenario &s, const ReplayResult &r) {
  std::cout << "Boot scenario " << file << "\n";
  if (!s.description.empty()) std::cout << "  " << s.description << "\n";
  std::cout << "\n";
  const std::vector<platform::dxe::DeferredEntryView> *lastList = nullptr;
  for (const StepOutcome &o : r.steps) {
    const ScenarioStep &st = *o.step;
    std::printf("%2zu  line %-4d %s\n", o.index, st.line, Describe(s, st).c_str());
    if (!o.ran) {
      std::cout << "      not run (the boot had ended)\n";
      continue;
    }
    if (ShowsStatus(st.kind)) {
      std::cout << "      status: " << platform::dxe::StatusName(o.status);
      if (o.stateStatus) std::cout << "; FileAuthenticationState: " << platform::dxe::StatusName(*o.stateStatus);
      std::cout << "\n";
    }
    if (st.kind == StepKind::RequestImage && st.hasFile) {
      std::cout << "      origin: " << platform::dxe::ObservedOriginText(o.origin);
      if (o.listIndex) std::cout << ", deferred entry " << *o.listIndex;
      std::cout << "\n";
      if (o.origin == ObservedOrigin::NotObservable && o.wasDeferredEarlier)
        std::cout << "      (this path was deferred before End-of-DXE)\n";
    }
    if (o.policyAsked) {
      if (!*o.policyAsked) std::cout << "      device-path policy: not asked\n";
      else std::cout << "      device-path policy: " << (o.policyDenied ? "refused the path" : "allowed the path") << "\n";
    }
    if (st.kind == StepKind::DeferredList) {
      lastList = &o.deferred;
      std::cout << "      " << o.deferred.size() << (o.deferred.size() == 1 ? " entry" : " entries")
                << ", walk ended with " << platform::dxe::StatusName(o.listEnd) << "\n";
      for (size_t i = 0; i < o.deferred.size(); ++i) {
        const auto &e = o.deferred[i];
        std::cout << "      [" << i << "] " << e.path << "  boot option: " << (e.bootOption ? "yes" : "no");
        if (!e.imageNull || e.imageSize != 0) std::cout << "  image " << (e.imageNull ? "null" : "set") << ", size " << e.imageSize;
        std::cout << "\n";
      }
    }
    if (!o.note.empty()) std::cout << "      note: " << o.note << "\n";
    if (o.endedBoot) std::cout << "      the boot ended here (" << EndingName(r.ending) << ")\n";
  }
  std::cout << "\n";
  if (lastList != nullptr) {
    std::cout << "Deferred images, as the boot manager last read them: " << lastList->size() << "\n";
    for (const auto &e : *lastList) std::cout << "  " << e.path << (e.bootOption ? "  (boot option)" : "") << "\n";
  }
  if (r.ending == platform::BootResult::Kind::Running) {
    std::cout << "Boot: still running after the last step (no halt)\n";
  } else {
    std::cout << "Boot: " << EndingName(r.ending) << " during step " << r.endingStep;
    if (r.lastStatusCode)
      std::cout << ", after status code type " << Hex32(r.lastStatusCode->first) << " value "
                << Hex32(r.lastStatusCode->second);
    else
      std::cout << ", no status code was reported";
    std::cout << "\n";
  }
  for (const auto &f : r.modelFaults) std::cout << "model fault: " << f << "\n";
}

std::string PrintJson(const std::string &file, const Scenario &s, const ReplayResult &r) {
  JsonWriter out;
  out.BeginObject();
  out.Field("scenario", file);
  out.Key("steps").BeginArray();
  const std::vector<platform::dxe::DeferredEntryView> *lastList = nullptr;
  for (const StepOutcome &o : r.steps) {
    const ScenarioStep &st = *o.step;
    out.BeginObject();
    out.Field("index", static_cast<int64_t>(o.index));
    out.Field("line", static_cast<int64_t>(st.line));
    out.Field("step", platform::dxe::StepName(st.kind));
    out.Field("ran", o.ran);
    switch (st.kind) {
      case StepKind::RequestImage:
      case StepKind::Connect:
        out.Field("path", st.pathText);
        if (st.kind == StepKind::RequestImage) {
          out.Field("file", st.hasFile ? st.fileName : std::string());
          out.Field("boot_policy", st.bootPolicy);
        }
        break;
      case StepKind::InstallVolume: out.Field("volume", s.volumes[static_cast<size_t>(st.target)].id); break;
      case StepKind::InstallDevice: out.Field("device", s.devices[static_cast<size_t>(st.target)].id); break;
      case StepKind::InstallProtocol: out.Field("protocol", platform::dxe::ProtocolName(st.protocol)); break;
      default: break;
    }
    if (o.ran && ShowsStatus(st.kind)) out.Field("status", platform::dxe::StatusName(o.status));
    if (o.stateStatus) out.Field("state_status", platform::dxe::StatusName(*o.stateStatus));
    if (o.ran && st.kind == StepKind::RequestImage && st.hasFile) {
      out.Field("origin", platform::dxe::ObservedOriginName(o.origin));
      out.Field("observation", platform::dxe::ObservedOriginText(o.origin));
      out.Key("deferred_entry");
      if (o.listIndex) out.Int(static_cast<int64_t>(*o.listIndex));
      else out.Null();
      out.Field("deferred_earlier", o.wasDeferredEarlier);
    }
    if (o.policyAsked) {
      out.Field("policy_asked", *o.policyAsked);
      out.Field("policy_refused", o.policyDenied);
    }
    if (st.kind == StepKind::DeferredList && o.ran) {
      lastList = &o.deferred;
      out.Field("walk_end", platform::dxe::StatusName(o.listEnd));
      out.Key("entries").BeginArray();
      for (const auto &e : o.deferred) {
        out.BeginObject();
        out.Field("path", e.path);
        out.Field("boot_option", e.bootOption);
        out.Field("image_null", e.imageNull);
        out.Field("image_size", static_cast<int64_t>(e.imageSize));
        out.EndObject();
      }
      out.EndArray();
    }
    if (!o.note.empty()) out.Field("note", o.note);
    out.Field("ended_boot", o.endedBoot);
    out.EndObject();
  }
  out.EndArray();
  out.Key("deferred");
  if (lastList == nullptr) {
    out.Null();
  } else {
    out.BeginArray();
    for (const auto &e : *lastList) {
      out.BeginObject();
      out.Field("path", e.path);
      out.Field("boot_option", e.bootOption);
      out.EndObject();
    }
    out.EndArray();
  }
  out.Key("boot").BeginObject();
  out.Field("result", EndingName(r.ending));
  out.Key("step");
  if (r.ending == platform::BootResult::Kind::Running) out.Null();
  else out.Int(static_cast<int64_t>(r.endingStep));
  out.Key("status_code");
  if (!r.lastStatusCode) {
    out.Null();
  } else {
    out.BeginObject();
    out.Field("type", Hex32(r.lastStatusCode->first));
    out.Field("value", Hex32(r.lastStatusCode->second));
    out.EndObject();
  }
  out.EndObject();
  out.Key("model_faults").BeginArray();
  for (const auto &f : r.modelFaults) out.String(f);
  out.EndArray();
  out.EndObject();
  return out.Text();
}

int RunBoot(const std::vector<std::string> &args) {
  if (std::string bad = UnknownOption(args, {"--json"}); !bad.empty()) {
    std::cerr << "fwsim boot: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  std::vector<std::string> files = Positionals(args, {});
  if (files.size() != 1) {
    std::cerr << "fwsim boot: needs exactly one scenario file (see fwsim boot --help)\n";
    return kExitUsage;
  }
  platform::dxe::ScenarioLoad load = platform::dxe::LoadScenario(files[0]);
  if (!load.scenario) {
    std::cerr << "fwsim boot: scenario refused: " << load.error << "\n";
    return kExitBadInput;
  }
  ReplayResult result = platform::dxe::Replay(*load.scenario);
  if (!result.setupError.empty()) {
    std::cerr << "fwsim boot: the platform could not be set up: " << result.setupError << "\n";
    return kExitInternal;
  }
  if (HasFlag(args, "--json")) std::cout << PrintJson(files[0], *load.scenario, result) << "\n";
  else PrintText(files[0], *load.scenario, result);
  if (!result.modelFaults.empty()) return kExitInternal;
  return result.ending == platform::BootResult::Kind::Running ? kExitOk : kExitFailed;
}

Registration boot{{"boot", "replay a DXE boot from a scenario and show Warden's answers",
                   "Usage: fwsim boot SCENARIO.json [--json]\n\n"
                   "Replays a DXE boot: sets up the scenario's platform (flash areas, firmware volumes,\n"
                   "devices, the device-path policy and the status-code protocol), then runs its steps\n"
                   "(load Warden, install volumes, devices or protocols, request images, connect paths,\n"
                   "signal End-of-DXE and ready-to-boot, install ready-to-lock, read the deferred list).\n"
                   "Each step is printed with the status Warden returned and, for image requests, what\n"
                   "the protocols show of the image's origin. The whole file is checked before anything\n"
                   "runs; a refused scenario names the line and the reason.\n\n"
                   "The format is described in docs/boot-scenarios.md; examples/boot-sample.json is a sample.\n\n"
                   "Exit status: 0 the replay finished and the boot is still running, 1 the boot ended\n"
                   "(a halt), 2 bad command line, 3 the scenario was refused, 4 the model detected a fault.\n",
                   RunBoot}};

}  // namespace
}  // namespace fwsim
