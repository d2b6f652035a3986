// The TPM the measurement service extends: PCRs 0 to 23 in a SHA-256 and a
// SHA-384 bank. Two kinds stand behind it: a real TPM 2.0 (swtpm, reached
// through the TSS2 libraries) and a built-in bank that computes the same
// extends itself, used when swtpm is not on the machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::dxe {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha384Digest = std::array<uint8_t, 48>;

inline constexpr unsigned kTpmPcrCount = 24;

struct PcrValue {
  Sha256Digest sha256{};
  Sha384Digest sha384{};
};

class Tpm {
 public:
  virtual ~Tpm() = default;
  // "swtpm" or "model".
  virtual std::string Kind() const = 0;
  // Extends both banks of pcr; false (with the reason in Error()) on failure.
  virtual bool Extend(unsigned pcr, const Sha256Digest &sha256, const Sha384Digest &sha384) = 0;
  // Both banks of pcr, or false on failure.
  virtual bool Read(unsigned pcr, PcrValue *value) = 0;
  virtual std::string Error() const = 0;
};

// The built-in bank: new = H(old || digest), starting at zero.
std::unique_ptr<Tpm> MakeModelTpm();

enum class TpmChoice { Swtpm, Model };

struct OpenedTpm {
  std::unique_ptr<Tpm> tpm;
  // Why the built-in bank stands in when swtpm was asked for ("" otherwise).
  std::string fallbackReason;
};

// Swtpm asks for a fresh swtpm for this boot and falls back to the built-in
// bank, saying why, when swtpm is missing or does not start.
OpenedTpm OpenTpm(TpmChoice choice);

}  // namespace platform::dxe
