// Numbers as people read and type them: one formatter and one parser for
// every host-side tool, model message and test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "0x1F"; with digits, zero-padded to at least that many hex digits ("0x0000001F").
std::string Hex(uint64_t value, int digits = 0);
// Bytes as upper-case hex pairs without separators ("DEADBEEF").
std::string HexBytes(const uint8_t *bytes, size_t size);

// A whole number written in decimal ("42") or hex ("0x2A"), nothing before or
// after it, no sign, at most max; nullopt otherwise. Leading zeros are decimal
// (no octal surprise for "010").
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max = UINT64_MAX);

}  // namespace platform
