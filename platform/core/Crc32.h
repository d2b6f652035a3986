// CRC-32 (IEEE 802.3, reflected), as the UEFI table headers and
// CalculateCrc32 use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

uint32_t Crc32(const void *data, size_t size);

}  // namespace platform
