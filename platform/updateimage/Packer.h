// fwsim pack as a library: turns a 16 MiB flash image into a signed update
// image, and signs single blocks for tests that build their own packages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/updateimage/Signing.h"

namespace platform::updateimage {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackOptions {
  bool large = false;               // signed area 0x1320000 with an ME volume at 0xD00000
  std::vector<uint8_t> mePayload;   // ME firmware for that volume (large images only)
};

// flash must be exactly 16 MiB; key must hold the private half.
std::vector<uint8_t> Pack(Bytes flash, const RsaKey &key, const PackOptions &options = {});

// One signed block: header, control section, data section, trailer.
std::vector<uint8_t> MakeBlock(uint32_t flashOffset, Bytes control, Bytes data, uint32_t index, const RsaKey &key);

// The trailer that signs a block's header and body.
BlockTrailer SignBlock(Bytes headerAndBody, const RsaKey &key);

}  // namespace platform::updateimage
