// Where the passphrase of an encrypted signing key comes from: the first
// line of --key-pass-file, or a prompt on the terminal with echo off. It is
// asked for only when the key turns out to be encrypted.
#pragma once

#include <string>

#include "platform/updateimage/Signing.h"

namespace fwsim {

platform::updateimage::PassphraseSource KeyPassphrase(const std::string &passFile, const std::string &keyFile);

}  // namespace fwsim
