// fwsim boot's JSON members for the steps, the deferred list and the boot's end.
#include "BootStepReport.h"

namespace fwsim {
namespace {

using platform::dxe::ReplayResult;
using platform::dxe::Scenario;
using platform::dxe::ScenarioStep;
using platform::dxe::StepKind;
using platform::dxe::StepOutcome;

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

}  // namespace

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
  return Json{{"scenario", file}, {"description", s.description}, {"steps", steps}, {"deferred", deferred},
              {"boot", boot},     {"model_faults", r.modelFaults}};
}

}  // namespace fwsim
