// fwsim boot: replay a DXE boot from a scenario file and show, step by step,
// what Warden answered, the deferred list as the boot manager reads it, and
// the halt if there was one; what the boot measured into the TPM and what
// Secure Boot verification recorded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "BootReport.h"
#include "Command.h"
#include "Output.h"
#include "ReportBootFacts.h"
#include "ReportOption.h"
#include "platform/core/Text.h"
#include "platform/scenario/BootReplay.h"
#include "platform/scenario/BootScenario.h"

namespace fwsim {
namespace {

using platform::dxe::ObservedOrigin;
using platform::dxe::ReplayResult;
using platform::dxe::Scenario;
using platform::dxe::ScenarioStep;
using platform::dxe::StepKind;
using platform::dxe::StepOutcome;

std::string Hex32(uint32_t value) { return platform::Hex(value, 8); }

// A path as the tool prints it: the text form with hexadecimal numbers,
// whatever spelling the scenario used.
std::string PathText(const ScenarioStep &st) {
  return st.path.empty() ? st.pathText : platform::dxe::FormatDevicePath(st.path);
}

// The step as a person wrote it: its name and what it names.
std::string Describe(const Scenario &s, const ScenarioStep &st) {
  switch (st.kind) {
    case StepKind::Load: return "load Warden";
    case StepKind::RequestImage: {
      std::string out = "request-image " + PathText(st);
      if (st.hasFile) out += " (file " + st.fileName + ", " + std::to_string(st.file.size()) + " bytes)";
      else out += " (no file)";
      if (st.bootPolicy) out += " boot-policy";
      return out;
    }
    case StepKind::Connect: return "connect " + PathText(st);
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
  switch (kind) {
    case platform::BootResult::Kind::Halt: return "halt";
    case platform::BootResult::Kind::Reset: return "reset";
    case platform::BootResult::Kind::Fault: return "fault";
    case platform::BootResult::Kind::Running: break;
  }
  return "running";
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
    if (st.kind == StepKind::RequestImage) {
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
    if (r.ending == platform::BootResult::Kind::Fault) std::cout << ": " << r.fault;
    if (r.lastStatusCode)
      std::cout << ", after status code type " << Hex32(r.lastStatusCode->first) << " value "
                << Hex32(r.lastStatusCode->second);
    else
      std::cout << ", no status code was reported";
    std::cout << "\n";
  }
  for (const auto &f : r.modelFaults) std::cout << "model fault: " << f << "\n";
}

Json DeferredJson(const platform::dxe::DeferredEntryView &e, bool full) {
  Json out{{"path", e.path}, {"boot_option", e.bootOption}};
  if (full) {
    out["image_null"] = e.imageNull;
    out["image_size"] = e.imageSize;
  }
  return out;
}

Json StepJson(const Scenario &s, const StepOutcome &o) {
  const ScenarioStep &st = *o.step;
  Json out{{"index", o.index}, {"line", st.line}, {"step", platform::dxe::StepName(st.kind)}, {"ran", o.ran}};
  switch (st.kind) {
    case StepKind::RequestImage:
    case StepKind::Connect:
      out["path"] = PathText(st);
      if (st.kind == StepKind::RequestImage) {
        out["file"] = st.hasFile ? st.fileName : std::string();
        out["boot_policy"] = st.bootPolicy;
      }
      break;
    case StepKind::InstallVolume: out["volume"] = s.volumes[static_cast<size_t>(st.target)].id; break;
    case StepKind::InstallDevice: out["device"] = s.devices[static_cast<size_t>(st.target)].id; break;
    case StepKind::InstallProtocol: out["protocol"] = platform::dxe::ProtocolName(st.protocol); break;
    default: break;
  }
  if (o.ran && ShowsStatus(st.kind)) out["status"] = platform::dxe::StatusName(o.status);
  if (o.stateStatus) out["state_status"] = platform::dxe::StatusName(*o.stateStatus);
  if (o.ran && st.kind == StepKind::RequestImage) {
    out["origin"] = platform::dxe::ObservedOriginName(o.origin);
    out["observation"] = platform::dxe::ObservedOriginText(o.origin);
    out["deferred_entry"] = o.listIndex ? Json(*o.listIndex) : Json(nullptr);
    out["deferred_earlier"] = o.wasDeferredEarlier;
  }
  if (o.policyAsked) {
    out["policy_asked"] = *o.policyAsked;
    out["policy_refused"] = o.policyDenied;
  }
  if (st.kind == StepKind::DeferredList && o.ran) {
    out["walk_end"] = platform::dxe::StatusName(o.listEnd);
    Json entries = Json::array();
    for (const auto &e : o.deferred) entries.push_back(DeferredJson(e, true));
    out["entries"] = entries;
  }
  if (!o.note.empty()) out["note"] = o.note;
  out["ended_boot"] = o.endedBoot;
  return out;
}

Json ReplayJson(const std::string &file, const Scenario &s, const ReplayResult &r) {
  Json steps = Json::array();
  const std::vector<platform::dxe::DeferredEntryView> *lastList = nullptr;
  for (const StepOutcome &o : r.steps) {
    steps.push_back(StepJson(s, o));
    if (o.step->kind == StepKind::DeferredList && o.ran) lastList = &o.deferred;
  }
  Json deferred = nullptr;
  if (lastList != nullptr) {
    deferred = Json::array();
    for (const auto &e : *lastList) deferred.push_back(DeferredJson(e, false));
  }
  Json statusCode = nullptr;
  if (r.lastStatusCode) statusCode = Json{{"type", r.lastStatusCode->first}, {"value", r.lastStatusCode->second}};
  Json boot{{"result", EndingName(r.ending)},
            {"step", r.ending == platform::BootResult::Kind::Running ? Json(nullptr) : Json(r.endingStep)},
            {"status_code", statusCode}};
  if (r.ending == platform::BootResult::Kind::Fault) boot["fault"] = r.fault;
  return Json{{"scenario", file}, {"description", s.description}, {"steps", steps}, {"deferred", deferred}, {"boot", boot}, {"model_faults", r.modelFaults}};
}

const char kDescription[] =
    "Replays a DXE boot: sets up the scenario's platform (flash areas, firmware volumes,\n"
    "devices, the device-path policy and the status-code protocol), then runs its steps\n"
    "(load Warden, install volumes, devices or protocols, request images, connect paths,\n"
    "signal End-of-DXE and ready-to-boot, install ready-to-lock, read the deferred list).\n"
    "Each step is printed with the status Warden returned and, for image requests, what\n"
    "the protocols show of the image's origin. The whole file is checked before anything\n"
    "runs; a refused scenario names the line and the reason.\n\n"
    "The format is described in docs/boot-scenarios.md; examples/boot-sample.json is a sample.\n\n"
    "With a \"measurement\" platform member the boot's images and disks are measured into a\n"
    "TPM 2.0 (a private swtpm, or the built-in PCR bank with --tpm model or when swtpm is\n"
    "missing), with what the platform's firmware measures itself: the Secure Boot variables\n"
    "(SecureBoot, PK, KEK, db, dbx, dbt) into PCR 7 at start, the db entry that vouched for\n"
    "each verified image into PCR 7, separators into PCRs 0 to 7 at ready-to-boot. Each\n"
    "measurement and PCRs 0 to 7 (PCR 7 among them) are printed, and --event-log writes the TCG\n"
    "event log (crypto-agile format) that tpm2_eventlog reads. --tpm-command runs a command\n"
    "while the boot's swtpm still runs, with TPM2TOOLS_TCTI naming it (tpm2_pcrread, say).\n"
    "With \"secure-boot\" the image execution information table and VERIFIED_CERT_LOCATION\n"
    "are decoded.\n\n"
    "Exit status: 0 the replay finished and the boot is still running, 1 the boot ended\n"
    "(a halt, reset or fault), 2 bad command line, 3 the scenario was refused or the event log\n"
    "cannot be written, 4 the model detected a fault or the TPM could not be read.\n";

struct BootOptions {
  std::string file;
  std::string eventLog;
  std::string tpm = "swtpm";
  std::string tpmCommand;
};

// Runs command through /bin/sh with TPM2TOOLS_TCTI set; its output goes to
// stdout, or to stderr when stdout carries the JSON document.
int RunTpmCommand(const std::string &command, const std::string &tcti, bool json) {
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (json) dup2(2, 1);
    setenv("TPM2TOOLS_TCTI", tcti.c_str(), 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunBoot(const BootOptions &options, const CommonOptions &common) {
  const std::string &file = options.file;
  platform::dxe::ScenarioLoad load = platform::dxe::LoadScenario(file);
  if (!load.scenario) throw CommandError(kExitBadInput, "scenario refused: " + load.error);
  const Scenario &scenario = *load.scenario;
  if (!scenario.measurement && (!options.eventLog.empty() || !options.tpmCommand.empty()))
    throw CommandError(kExitUsage, std::string(options.eventLog.empty() ? "--tpm-command" : "--event-log") +
                                       " needs a scenario with a \"measurement\" platform member");
  platform::dxe::ReplayOptions replay;
  replay.tpm = options.tpm == "model" ? platform::dxe::TpmChoice::Model : platform::dxe::TpmChoice::Swtpm;
  SecureBootView secureBoot;
  std::optional<int> commandStatus;
  std::string commandProblem;
  replay.inspect = [&](platform::Platform &p, platform::dxe::MeasuredBoot *measured) {
    secureBoot = ReadSecureBootView(p, scenario);
    if (options.tpmCommand.empty() || measured == nullptr) return;
    const std::string tcti = measured->TctiConfig();
    if (tcti.empty()) {
      commandProblem = "--tpm-command was not run: the boot used the built-in PCR bank, not swtpm";
      return;
    }
    measured->ReleaseTpm();
    commandStatus = RunTpmCommand(options.tpmCommand, tcti, common.json);
  };
  ReplayResult result = platform::dxe::Replay(scenario, replay);
  if (!result.setupError.empty()) {
    throw CommandError(kExitInternal, "the platform could not be set up: " + result.setupError);
  }
  if (!options.eventLog.empty() && result.measured) {
    std::string error;
    if (!result.measured->log.WriteFile(options.eventLog, &error))
      throw CommandError(kExitBadInput, "the event log cannot be written: " + error);
  }
  if (commandStatus && *commandStatus != 0)
    commandProblem = "--tpm-command exited with status " + std::to_string(*commandStatus);
  int exit = kExitOk;
  std::string problem;
  if (!result.modelFaults.empty()) {
    exit = kExitInternal;
    problem = "the model detected " + std::to_string(result.modelFaults.size()) + " fault(s): " + result.modelFaults.front();
  } else if (result.measured && result.measured->pcrs.empty()) {
    exit = kExitInternal;
    problem = "the TPM's PCRs could not be read: " + result.measured->pcrError;
  } else if (result.ending != platform::BootResult::Kind::Running) {
    exit = kExitFailed;
    problem = "the boot ended (" + EndingName(result.ending) + ") during step " + std::to_string(result.endingStep);
  } else if (!commandProblem.empty()) {
    exit = kExitFailed;
    problem = commandProblem;
  }
  const bool showSecureBoot = scenario.secureBoot || secureBoot.tablePresent || secureBoot.certLocation;
  Json out;
  if (common.json || !common.report.empty()) {
    out = ReplayJson(file, scenario, result);
    if (result.measured) AddMeasuredJson(out, *result.measured);
    AddSecureBootJson(out, secureBoot);
    AddBootFacts(out, scenario, result);
    if (exit != kExitOk) out.update(ErrorObject("boot", problem, exit));
  }
  if (common.json) {
    PrintJson(out);
  } else {
    PrintText(file, scenario, result);
    if (result.measured) PrintMeasured(*result.measured);
    if (showSecureBoot) PrintSecureBoot(secureBoot);
    if (!options.eventLog.empty()) std::cout << "\nEvent log written to " << options.eventLog << "\n";
    if (!commandProblem.empty()) std::cerr << "fwsim boot: " << commandProblem << "\n";
  }
  return WriteReport(common, "boot", out, exit);
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto options = std::make_shared<BootOptions>();
  command.add_option("scenario", options->file, "the scenario file")->required()->type_name("SCENARIO.json");
  command.add_option("--event-log", options->eventLog, "write the TCG event log of the boot to FILE")->type_name("FILE");
  command.add_option("--tpm", options->tpm, "the TPM measured into: swtpm (default; the built-in bank when missing) or model")
      ->check(CLI::IsMember({"swtpm", "model"}))
      ->type_name("swtpm|model");
  command.add_option("--tpm-command", options->tpmCommand,
                     "run CMD (through /bin/sh) after the last step while the boot's swtpm runs; TPM2TOOLS_TCTI names it")
      ->type_name("CMD");
  command.add_flag("--json", common.json, "print the replay as JSON");
  AddReportOption(command, common);
  return [options, &common] { return RunBoot(*options, common); };
}

Registration boot{{"boot", "replay a DXE boot from a scenario and show Warden's answers", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
