// Typical erase and program times of the board's SPI flash part (a 128 Mbit
// serial NOR part of the common kind), which the flash service lets pass on
// the platform's virtual clock.
#pragma once

#include <cstdint>

namespace platform::board {

inline constexpr uint64_t kSectorEraseNs = 45'000'000;   // 4 KiB
inline constexpr uint64_t kBlockEraseNs = 150'000'000;   // 64 KiB
inline constexpr uint64_t kPageProgramNs = 400'000;      // 256 bytes

}  // namespace platform::board
