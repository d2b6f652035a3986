// What an update application checks before it hands an image to the
// firmware. FLASH_UPDATE_PROTOCOL takes no length, and the driver reads the
// container, the capsule header at a fixed offset, every block below
// 0xD10000 and the ME volume wherever the image says they are; an image
// that does not hold all of them must not reach it. The signatures are the
// firmware's business and are not checked here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/updateimage/Signing.h"

namespace platform::updateimage {

struct ImageCheck {
  std::string problem;      // "" when the image may be handed over
  uint32_t signedArea = 0;  // 0xD10000 or 0x1320000 when found
  uint32_t blocks = 0;      // blocks in the package
  bool Ok() const { return problem.empty(); }
};

ImageCheck CheckImage(Bytes image);

}  // namespace platform::updateimage
