// How long the board's flash hardware and SMM code take, as they let time
// pass on the platform's virtual clock: typical erase and program times of a
// 128 Mbit serial NOR part, and the cost of an SMI round trip and of hashing
// in SMM.
#pragma once

#include <cstdint>

namespace platform::board {

inline constexpr uint64_t kSectorEraseNs = 45'000'000;  // 4 KiB
inline constexpr uint64_t kBlockEraseNs = 150'000'000;  // 64 KiB
inline constexpr uint64_t kPageProgramNs = 400'000;     // 256 bytes

inline constexpr uint64_t kSmiRoundTripNs = 60'000;      // enter SMM, dispatch, resume
inline constexpr uint64_t kSmmHashNsPerMiB = 2'000'000;  // SHA-384 at about 500 MB/s
inline constexpr uint64_t kSmmRsaVerifyNs = 1'000'000;

}  // namespace platform::board
