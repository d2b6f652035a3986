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
#include "BootStepReport.h"
#include "Command.h"
#include "Output.h"
#include "ReportBootFacts.h"
#include "ReportOption.h"
#include "platform/core/Text.h"
#include "platform/scenario/BootReplay.h"
#include "platform/scenario/BootScenario.h"

namespace fwsim {
namespace {

using platform::dxe::ReplayResult;
using platform::dxe::Scenario;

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

// Empty eventLog and tpmCommand mean the options were not given. The tpm default matters because
// RunBoot compares the string directly.
struct BootOptions {
  std::string file;
  std::string eventLog;
  std::string tpm = "swtpm";
  std::string tpmCommand;
};

// Runs command through /bin/sh with TPM2TOOLS_TCTI set; its output goes to
// stdout, or to stderr when stdout carries the JSON document.
int RunTpmCommand(const std::string &command, const std::string &tcti, bool json) {
  // Both buffers are emptied before the fork, so earlier output comes ahead of the command's, and
  // the child starts without a copy of pending text.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdout is pointed at stderr, so whatever the command prints cannot mix with
    // the JSON document the parent writes later.
    if (json) dup2(2, 1);
    setenv("TPM2TOOLS_TCTI", tcti.c_str(), 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails. 127 is the shell's own status for a command that cannot be
    // found, and _exit leaves the parent's exit handlers and stream buffers alone.
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A command that exits with 3 gives 3, while one killed by a signal gives -1, the same value as
  // a failed fork or wait. The caller treats anything but 0 as a problem.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What is read from the platform after the last step: the Secure Boot
// view, and how --tpm-command went.
struct BootInspection {
  SecureBootView secureBoot;
  std::optional<int> commandStatus;
  std::string commandProblem;
};

const Scenario &CheckedScenario(const platform::dxe::ScenarioLoad &load, const BootOptions &options) {
  if (!load.scenario) throw CommandError(kExitBadInput, "scenario refused: " + load.error);
  const Scenario &scenario = *load.scenario;
  if (!scenario.measurement && (!options.eventLog.empty() || !options.tpmCommand.empty()))
    throw CommandError(kExitUsage, std::string(options.eventLog.empty() ? "--tpm-command" : "--event-log") +
                                       " needs a scenario with a \"measurement\" platform member");
  return scenario;
}

// The TPM to measure into, and what to do once the last step ran: read the
// Secure Boot view and run --tpm-command against the boot's swtpm.
platform::dxe::ReplayOptions ReplayOptionsFor(const BootOptions &options, const CommonOptions &common,
                                              const Scenario &scenario, BootInspection &inspection) {
  platform::dxe::ReplayOptions replay;
  replay.tpm = options.tpm == "model" ? platform::dxe::TpmChoice::Model : platform::dxe::TpmChoice::Swtpm;
  replay.inspect = [&options = options, &common = common, &scenario = scenario, &inspection = inspection](
                       platform::Platform &p, platform::dxe::MeasuredBoot *measured) {
    inspection.secureBoot = ReadSecureBootView(p, scenario);
    if (options.tpmCommand.empty() || measured == nullptr) return;
    const std::string tcti = measured->TctiConfig();
    if (tcti.empty()) {
      inspection.commandProblem = "--tpm-command was not run: the boot used the built-in PCR bank, not swtpm";
      return;
    }
    measured->ReleaseTpm();
    inspection.commandStatus = RunTpmCommand(options.tpmCommand, tcti, common.json);
  };
  return replay;
}

void WriteEventLog(const BootOptions &options, const ReplayResult &result) {
  if (options.eventLog.empty() || !result.measured) return;
  std::string error;
  if (!result.measured->log.WriteFile(options.eventLog, &error))
    throw CommandError(kExitBadInput, "the event log cannot be written: " + error);
}

struct BootVerdict {
  int exit = kExitOk;
  std::string problem;
};

// The first of: a fault of the model, PCRs that could not be read, a boot
// that ended, a --tpm-command that failed.
BootVerdict JudgeBoot(const ReplayResult &result, const std::string &commandProblem) {
  if (!result.modelFaults.empty()) {
    return {kExitInternal, "the model detected " + std::to_string(result.modelFaults.size()) +
                               " fault(s): " + result.modelFaults.front()};
  }
  if (result.measured && result.measured->pcrs.empty()) {
    return {kExitInternal, "the TPM's PCRs could not be read: " + result.measured->pcrError};
  }
  if (result.ending != platform::BootResult::Kind::Running) {
    return {kExitFailed,
            "the boot ended (" + EndingName(result.ending) + ") during step " + std::to_string(result.endingStep)};
  }
  if (!commandProblem.empty()) return {kExitFailed, commandProblem};
  return {};
}

Json BootDocument(const std::string &file, const Scenario &scenario, const ReplayResult &result,
                  const BootInspection &inspection, const BootVerdict &verdict) {
  Json out = ReplayJson(file, scenario, result);
  if (result.measured) AddMeasuredJson(out, *result.measured);
  AddSecureBootJson(out, inspection.secureBoot);
  AddBootFacts(out, scenario, result);
  if (verdict.exit != kExitOk) out.update(ErrorObject("boot", verdict.problem, verdict.exit));
  return out;
}

void PrintBootText(const BootOptions &options, const Scenario &scenario, const ReplayResult &result,
                   const BootInspection &inspection) {
  const bool showSecureBoot =
      scenario.secureBoot || inspection.secureBoot.tablePresent || inspection.secureBoot.certLocation;
  PrintReplayText(options.file, scenario, result);
  if (result.measured) PrintMeasured(*result.measured);
  if (showSecureBoot) PrintSecureBoot(inspection.secureBoot);
  if (!options.eventLog.empty()) std::cout << "\nEvent log written to " << options.eventLog << "\n";
  if (!inspection.commandProblem.empty()) std::cerr << "fwsim boot: " << inspection.commandProblem << "\n";
}

int RunBoot(const BootOptions &options, const CommonOptions &common) {
  const platform::dxe::ScenarioLoad load = platform::dxe::LoadScenario(options.file);
  const Scenario &scenario = CheckedScenario(load, options);
  BootInspection inspection;
  ReplayResult result = platform::dxe::Replay(scenario, ReplayOptionsFor(options, common, scenario, inspection));
  if (!result.setupError.empty()) {
    throw CommandError(kExitInternal, "the platform could not be set up: " + result.setupError);
  }
  WriteEventLog(options, result);
  if (inspection.commandStatus && *inspection.commandStatus != 0)
    inspection.commandProblem = "--tpm-command exited with status " + std::to_string(*inspection.commandStatus);
  const BootVerdict verdict = JudgeBoot(result, inspection.commandProblem);
  Json out;
  if (common.json || !common.report.empty()) out = BootDocument(options.file, scenario, result, inspection, verdict);
  if (common.json)
    PrintJson(out);
  else
    PrintBootText(options, scenario, result, inspection);
  return WriteReport(common, "boot", out, verdict.exit);
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto options = std::make_shared<BootOptions>();
  command.add_option("scenario", options->file, "the scenario file")->required()->type_name("SCENARIO.json");
  command.add_option("--event-log", options->eventLog, "write the TCG event log of the boot to FILE")
      ->type_name("FILE");
  command
      .add_option("--tpm", options->tpm,
                  "the TPM measured into: swtpm (default; the built-in bank when missing) or model")
      ->check(CLI::IsMember({"swtpm", "model"}))
      ->type_name("swtpm|model");
  command
      .add_option("--tpm-command", options->tpmCommand,
                  "run CMD (through /bin/sh) after the last step while the boot's swtpm runs; TPM2TOOLS_TCTI names it")
      ->type_name("CMD");
  command.add_flag("--json", common.json, "print the replay as JSON");
  AddReportOption(command, common);
  return [options, &common] { return RunBoot(*options, common); };
}

Registration boot{{"boot", "replay a DXE boot from a scenario and show Warden's answers", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
