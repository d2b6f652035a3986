// The UEFI standard compression format (the EFI 1.1 "Compression Algorithm"
// of the UEFI specification): an 8-byte header (compressed size, original
// size), then blocks of LZ77 symbols coded with canonical Huffman codes,
// a 13-bit window and matches of 3 to 256 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::updateimage {

// Scratch bytes the decoder asks for in GetInfo.
inline constexpr uint32_t kUefiDecompressScratchSize = 0x4000;

struct UefiCompressedInfo {
  uint32_t compressedSize;
  uint32_t originalSize;
};

// The header of a compressed stream; nullopt when it is shorter than 8 bytes
// or its compressed size runs past the source.
std::optional<UefiCompressedInfo> UefiCompressedHeader(std::span<const uint8_t> source);

// Decodes source into exactly destination.size() bytes. Returns "" on
// success, else why the stream is refused (a bad code table, a match before
// the start of the output, output of another length).
std::string UefiDecompress(std::span<const uint8_t> source, std::span<uint8_t> destination);

// Encodes data: lazy LZ77 matching over the 8 KiB window, each block coded
// with lengths built from its own symbols (or fixed ones where smaller).
// The stream can be larger than data (random bytes grow by about 0.3%, plus
// the header): the format has no stored blocks, so a caller that must not
// grow the data keeps it uncompressed instead.
std::vector<uint8_t> UefiCompress(std::span<const uint8_t> data);

}  // namespace platform::updateimage
