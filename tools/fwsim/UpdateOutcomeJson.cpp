// fwsim update's JSON members for the calls, the board, the ME, the reset
// and the verdict (the facts of each block are added beside them).
#include "Command.h"
#include "UpdateOutcome.h"
#include "platform/app/UpdateApplication.h"

namespace fwsim {
namespace {

Json VersionsJson(const MeVersions &versions) {
  Json out = Json::object();
  for (const auto &[name, version] : versions) out[name] = version;
  return out;
}

Json TargetJson(const MeTarget &t) {
  auto orNull = [](const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); };
  return Json{{"carried", t.carried},
              {"absent", orNull(t.absent)},
              {"versions", t.carried && !t.versions.empty() ? VersionsJson(t.versions) : Json(nullptr)},
              {"problem", orNull(t.problem)}};
}

Json CallJson(const CallResult &call) {
  Json out;
  if (call.code) {
    out["code"] = *call.code;
    out["code_name"] = platform::ResultCodeName(*call.code);
  } else {
    out["code"] = nullptr;
    out["boot_ended"] = true;
  }
  out["status_text"] = call.statusText;
  out["pending_units"] = call.pendingUnits;
  return out;
}

Json MeJson(const MeReport &me) {
  return Json{{"ok", me.ok},
              {"updated", me.updated},
              {"sent", me.sent},
              {"image", TargetJson(me.target)},
              {"not_reached", me.notReached.empty() ? Json(nullptr) : Json(me.notReached)},
              {"versions_before", VersionsJson(me.versionsBefore)},
              {"versions_after", VersionsJson(me.versionsAfter)},
              {"final_status", me.finalStatus ? Json(*me.finalStatus) : Json(nullptr)},
              {"fault", me.fault.empty() ? Json(nullptr) : Json(me.fault)},
              {"refusal", me.refusal.empty() ? Json(nullptr) : Json(me.refusal)},
              {"line", me.line}};
}

}  // namespace

Json UpdateOutcomeJson(const UpdateOutcome &o) {
  Json out;
  out["validate"] = CallJson(o.validate);
  out["update"] = o.update ? CallJson(*o.update) : Json(nullptr);
  out["validate_only"] = o.validateOnly;
  if (o.validateOnly) {
    out["valid"] = o.validate.code == UPDATE_OK;
    out["board_changed"] = false;
    out["result_lines"] = Json::array({ValidateOnlyResult(o)});
    if (o.validate.code != UPDATE_OK) out.update(ErrorObject("update", "Validate refused the image", kExitFailed));
    return out;
  }
  out["write_phase"] = o.writePhase;
  // The byte is this run's only when it had a write phase.
  out["write_phase_seconds"] = o.writePhase ? Json(o.cmosSeconds) : Json(nullptr);
  out["cmos_flash_seconds"] = o.cmosSeconds;
  out["blocks_written"] = o.blocksWritten;
  out["blocks_refused"] = o.blocksRefused;
  out["refusals"] = o.refusals;
  out["smm_refusal"] = o.smmRefusal;
  out["flash_changed"] = o.flashChanged;
  out["done"] = o.verdict.Ok();
  out["blocks_expected"] = o.verdict.blocksExpected;
  out["blocks_expected_written"] = o.verdict.blocksWritten;
  out["blocks_differing"] = o.verdict.blocksDiffering;
  out["missing"] = o.verdict.missing;
  out["result_lines"] = o.verdict.ResultLines();
  out["me"] = o.me.present ? MeJson(o.me) : Json(nullptr);
  out["reset"] = Json{{"armed", o.reset.armed},
                      {"type", o.reset.armed ? Json(o.reset.type) : Json(nullptr)},
                      {"data", o.reset.armed ? Json(o.reset.dataHex) : Json(nullptr)}};
  if (!o.verdict.Ok()) out.update(ErrorObject("update", o.verdict.Summary(), kExitFailed));
  return out;
}

}  // namespace fwsim
