#include "platform/measure/MeasuredBoot.h"

#include "platform/measure/TpmSwtpm.h"

namespace platform::dxe {

MeasuredBoot::MeasuredBoot(Platform &platform, TpmChoice choice)
    : opened_(OpenTpm(choice)),
      service_(platform, *opened_.tpm),
      firmware_(platform, service_),
      pcd_(platform),
      tcg_(platform) {
  service_.BeforeEachImage([this] { firmware_.AfterVerification(); });
}

std::string MeasuredBoot::TctiConfig() const {
  const auto *swtpm = dynamic_cast<const SwtpmTpm *>(opened_.tpm.get());
  return swtpm != nullptr ? swtpm->TctiConfig() : std::string();
}

void MeasuredBoot::ReleaseTpm() {
  if (auto *swtpm = dynamic_cast<SwtpmTpm *>(opened_.tpm.get())) swtpm->Disconnect();
}

std::optional<std::vector<PcrValue>> MeasuredBoot::ReadPcrs(std::string *error) {
  std::vector<PcrValue> pcrs(kReportedPcrs);
  for (unsigned i = 0; i < kReportedPcrs; ++i) {
    if (!opened_.tpm->Read(i, &pcrs[i])) {
      *error = "PCR " + std::to_string(i) + " cannot be read: " + opened_.tpm->Error();
      return std::nullopt;
    }
  }
  return pcrs;
}

}  // namespace platform::dxe
