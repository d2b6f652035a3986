#include "ReportBootFacts.h"

#include "BootReport.h"
#include "VerifyImage.h"
#include "platform/measure/Tpm.h"

namespace fwsim {
namespace {

using platform::dxe::StepKind;

Json Indices(size_t from, size_t to) {
  Json out = Json::array();
  for (size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

Json SecureBootJson(const platform::dxe::ScenarioSecureBoot &sb, const platform::dxe::StepOutcome &o) {
  const VerdictExplanation why =
      ExplainVerdict(sb.variables, sb.secureBoot, sb.auditMode, o.step->file, o.signatureOperations, o.status);
  return Json{{"allowed", o.status == EFI_SUCCESS},
              {"reason", why.reason},
              {"revoked", why.revoked},
              {"signature_service_asked", !o.signatureOperations.empty()},
              {"signatures", why.signatures}};
}

// The log's events extended into a fresh bank, against what the TPM held.
Json ReplayJson(const platform::dxe::MeasuredBootResult &m) {
  if (m.pcrs.empty()) return nullptr;
  std::unique_ptr<platform::dxe::Tpm> bank = platform::dxe::MakeModelTpm();
  for (const auto &e : m.log.Events())
    if (!bank->Extend(e.pcr, e.sha256, e.sha384)) return nullptr;
  Json differing = Json::array();
  for (size_t i = 0; i < m.pcrs.size(); ++i) {
    platform::dxe::PcrValue value;
    if (!bank->Read(static_cast<unsigned>(i), &value)) return nullptr;
    if (value.sha256 != m.pcrs[i].sha256 || value.sha384 != m.pcrs[i].sha384) differing.push_back(i);
  }
  return Json{{"events", m.log.Events().size()}, {"matches", differing.empty()}, {"differing", differing}};
}

}  // namespace

void AddBootFacts(Json &out, const platform::dxe::Scenario &scenario, const platform::dxe::ReplayResult &result) {
  Json &steps = out["steps"];
  for (size_t i = 0; i < result.steps.size() && i < steps.size(); ++i) {
    const platform::dxe::StepOutcome &o = result.steps[i];
    if (!o.ran) continue;
    Json &step = steps[i];
    if (result.measured) step["measurements"] = Indices(o.measurementsFrom, o.measurementsTo);
    step["execution_records"] = Indices(o.executionRecordsFrom, o.executionRecordsTo);
    if (scenario.secureBoot && o.step->kind == StepKind::RequestImage && o.step->hasFile)
      step["secure_boot"] = SecureBootJson(*scenario.secureBoot, o);
  }
  if (result.measured) out["event_log_replay"] = ReplayJson(*result.measured);
}

}  // namespace fwsim
