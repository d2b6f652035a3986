// The constants of the UEFI standard compression format that the encoder and
// the decoder share. A block is: its symbol count (16 bits), the code
// lengths of the extra set (T), those of the char-and-length set (C, coded
// with T), those of the position set (P), then the symbols. Bits are taken
// most significant first.
#pragma once

#include <bit>
#include <cstdint>

namespace platform::updateimage::uefi_format {

inline constexpr int kMaxMatch = 256;
inline constexpr int kThreshold = 3;                           // shortest match
inline constexpr int kNC = 0xFF + kMaxMatch + 2 - kThreshold;  // 510: 256 bytes, 254 match lengths
inline constexpr int kCBit = 9;                                // width of the C set's count
inline constexpr int kNP = 14;                                 // position codes of the 13-bit window
inline constexpr int kPBit = 4;
inline constexpr int kNT = 19;  // lengths 1..16 and three zero-run codes
inline constexpr int kTBit = 5;
inline constexpr int kTSpecial = 3;  // a 2-bit zero run follows the third T length
inline constexpr int kMaxCodeLength = 16;
inline constexpr uint32_t kMaxDistance = (1u << 13) - 1;  // the encoder stays inside the 8 KiB window
inline constexpr uint32_t kHeaderSize = 8;                // compressed size, original size
inline constexpr uint32_t kMaxBlockSymbols = 0xFFFF;

// C symbols at and above 256 are matches of length symbol - kMatchBase.
inline constexpr int kMatchBase = 256 - kThreshold;

// The position code of distance - 1: 0 and 1 stand for themselves, code c > 1
// for 2^(c-1) plus c - 1 extra bits.
inline int PositionCode(uint32_t position) { return std::bit_width(position); }
inline int PositionExtraBits(int code) { return code > 1 ? code - 1 : 0; }

}  // namespace platform::updateimage::uefi_format
