// Code lengths and canonical codes for the encoder of the UEFI standard
// compression format, whose decoder takes codes of at most 16 bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::updateimage::uefi_format {

// Optimal code lengths of at most limit bits for the frequencies (package-
// merge); 0 for symbols of frequency 0. With fewer than two symbols in use
// every length is 0: such a set is written as its one symbol.
std::vector<uint8_t> LimitedCodeLengths(std::span<const uint32_t> frequencies, int limit);

// The canonical code of each length, in the order the decoder assigns them:
// shorter codes first, then by symbol.
std::vector<uint32_t> CanonicalCodes(std::span<const uint8_t> lengths);

}  // namespace platform::updateimage::uefi_format
