#include <openssl/evp.h>

#include <array>

#include "platform/measure/Tpm.h"

namespace platform::dxe {
namespace {

template <size_t N>
void ExtendBank(std::array<uint8_t, N> &pcr, const std::array<uint8_t, N> &digest, const EVP_MD *md) {
  std::array<uint8_t, 2 * N> joined;
  std::copy(pcr.begin(), pcr.end(), joined.begin());
  std::copy(digest.begin(), digest.end(), joined.begin() + N);
  unsigned size = 0;
  EVP_Digest(joined.data(), joined.size(), pcr.data(), &size, md, nullptr);
}

class ModelTpm final : public Tpm {
 public:
  std::string Kind() const override { return "model"; }
  bool Extend(unsigned pcr, const Sha256Digest &sha256, const Sha384Digest &sha384) override {
    if (pcr >= kTpmPcrCount) return false;
    ExtendBank(pcrs_[pcr].sha256, sha256, EVP_sha256());
    ExtendBank(pcrs_[pcr].sha384, sha384, EVP_sha384());
    return true;
  }
  bool Read(unsigned pcr, PcrValue *value) override {
    if (pcr >= kTpmPcrCount || value == nullptr) return false;
    *value = pcrs_[pcr];
    return true;
  }
  std::string Error() const override { return ""; }

 private:
  std::array<PcrValue, kTpmPcrCount> pcrs_{};
};

}  // namespace

std::unique_ptr<Tpm> MakeModelTpm() { return std::make_unique<ModelTpm>(); }

}  // namespace platform::dxe
