// A signing command that holds the key (an HSM's client, a script around
// openssl): run without a shell, once per signature, with the data to sign
// on its standard input; what it writes to standard output is the raw
// signature. docs/update-images.md describes the contract.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/updateimage/Packer.h"

namespace fwsim {

// Runs argv with data on stdin and returns its stdout; a CommandError
// (exit 3) when it cannot start, is killed, or exits non-zero (its stderr
// goes to ours).
std::vector<uint8_t> RunSigningCommand(const std::vector<std::string> &argv, std::span<const uint8_t> data);

platform::updateimage::Signer CommandSigner(const std::string &command, const platform::updateimage::KeyId &keyId);

}  // namespace fwsim
