// fwsim update's text report: each call's result, the board's counts, the
// ME and the reset, then the verdict's result lines.
#include <iostream>

#include "UpdateOutcome.h"
#include "platform/app/UpdateApplication.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

using platform::Hex;

std::string VersionsText(const MeVersions &versions) {
  std::string text;
  for (const auto &[name, version] : versions) text += (text.empty() ? "" : ", ") + name + " " + version;
  return text.empty() ? "none" : text;
}

// The update image's ME image as the tool read it.
std::string TargetText(const MeTarget &t) {
  if (!t.carried) return "none (" + t.absent + ")";
  std::string text = t.versions.empty() ? "unreadable" : VersionsText(t.versions);
  return t.problem.empty() ? text : text + " (" + t.problem + ")";
}

void PrintMeAndReset(const UpdateOutcome &o) {
  if (!o.me.present) {
    std::cout << "ME: the board has no ME\n";
  } else {
    std::cout << "ME image:   " << TargetText(o.me.target) << "\n"
              << "ME before:  " << VersionsText(o.me.versionsBefore) << "\n"
              << "ME after:   " << VersionsText(o.me.versionsAfter) << "\n"
              << "ME update:  " << o.me.line << "\n";
  }
  if (o.reset.armed) {
    std::cout << "reset: " << o.reset.type << " reset armed, data " << o.reset.dataHex << "\n";
  } else {
    std::cout << "reset: none armed\n";
  }
}

void PrintCall(const char *name, const CallResult &call) {
  if (!call.code) {
    std::cout << name << "the platform reset or halted during the call\n";
    return;
  }
  std::cout << name << Hex(*call.code, 8) << " " << platform::ResultCodeName(*call.code) << "  \"" << call.statusText
            << "\"\n";
}

std::string Units(int32_t units) { return std::to_string(units) + " (units of 4 KiB of work still to do)"; }

void PrintValidateOnly(const UpdateOutcome &o) {
  PrintCall("Validate:  ", o.validate);
  std::cout << "  pending units after Validate: " << Units(o.validate.pendingUnits) << "\n"
            << "Update:    not called (--validate-only); the board is unchanged\n"
            << ValidateOnlyResult(o) << "\n";
}

}  // namespace

void PrintUpdateOutcome(const UpdateOutcome &o) {
  if (o.validateOnly) return PrintValidateOnly(o);
  PrintCall("Validate:  ", o.validate);
  std::cout << "  pending units after Validate: " << Units(o.validate.pendingUnits) << "\n";
  if (o.update) {
    PrintCall("Update:    ", *o.update);
    std::cout << "  pending units after Update:   " << Units(o.update->pendingUnits) << "\n";
  } else {
    std::cout << "Update:    not called (Validate failed)\n";
  }
  if (!o.smmRefusal.empty()) std::cout << "SMM flash services: " << o.smmRefusal << "\n";
  if (o.writePhase) {
    std::cout << "write phase: " << o.cmosSeconds << " s (this run, from CMOS byte 0x60)\n";
  } else {
    std::cout << "write phase: no write phase in this run (CMOS byte 0x60 holds " << o.cmosSeconds
              << ", from an earlier run)\n";
  }
  std::cout << "blocks written: " << o.blocksWritten << ", refused: " << o.blocksRefused << "\n";
  for (const std::string &why : o.refusals) std::cout << "  refused: " << why << "\n";
  std::cout << "flash " << (o.flashChanged ? "changed" : "unchanged") << "\n";
  PrintMeAndReset(o);
  for (const std::string &line : o.verdict.ResultLines()) std::cout << line << "\n";
}

}  // namespace fwsim
