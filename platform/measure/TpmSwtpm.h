// A real TPM 2.0 for one boot: a private swtpm process with its state in a
// fresh temporary directory, reached over the swtpm TCTI on loopback. The
// object starts it and sends TPM2_Startup; destroying it shuts the TPM down,
// stops the process and removes the state.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/measure/Tpm.h"

namespace platform::dxe {

class SwtpmTpm final : public Tpm {
 public:
  // nullptr with the reason in *why when swtpm is missing or does not start.
  static std::unique_ptr<SwtpmTpm> Start(std::string *why);
  ~SwtpmTpm() override;
  SwtpmTpm(const SwtpmTpm &) = delete;
  SwtpmTpm &operator=(const SwtpmTpm &) = delete;

  std::string Kind() const override { return "swtpm"; }
  bool Extend(unsigned pcr, const Sha256Digest &sha256, const Sha384Digest &sha384) override;
  bool Read(unsigned pcr, PcrValue *value) override;
  std::string Error() const override { return error_; }

  // The TCTI configuration that reaches this TPM, for tpm2-tools (-T).
  std::string TctiConfig() const;
  // Closes this object's connection (swtpm serves one client at a time) so
  // that another client can reach the TPM; the TPM keeps running until the
  // object goes. Extend and Read fail afterwards.
  void Disconnect();

 private:
  struct Esys;
  SwtpmTpm();
  bool Launch(const std::string &binary, std::string *why);
  bool Connect(std::string *why);

  std::string stateDir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<Esys> esys_;
  std::string error_;
};

// Path of the swtpm binary on PATH, or "" when there is none.
std::string FindSwtpm();

}  // namespace platform::dxe
