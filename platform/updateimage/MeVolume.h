// The ME area of a large update image: a firmware volume (FFS2) at 0xD00000
// holding the ME firmware as a raw file, or no file when there is none.
#pragma once

#include <cstdint>
#include <span>

#include "platform/updateimage/Signing.h"

namespace platform::updateimage {

// Bytes of ME payload that fit a volume laid into an area of areaSize bytes.
uint64_t MeVolumeCapacity(uint64_t areaSize);

// Lays a volume over area (its length rounded down to 4 KiB blocks, the rest
// left as it is). An empty payload gives a volume without files.
void WriteMeVolume(std::span<uint8_t> area, Bytes payload);

}  // namespace platform::updateimage
