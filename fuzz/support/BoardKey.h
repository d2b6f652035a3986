// The checked-in test key of the board tests, so that a harness process
// does not spend its first seconds generating an RSA-3072 key.
#pragma once

#include <string>

#include "platform/updateimage/Signing.h"

namespace fuzz {

inline const platform::updateimage::RsaKey &BoardKey() {
  static const platform::updateimage::RsaKey key =
      platform::updateimage::RsaKey::Load(std::string(FW_SOURCE_DIR) + "/tests/board/keys/board-key.pem");
  return key;
}

}  // namespace fuzz
