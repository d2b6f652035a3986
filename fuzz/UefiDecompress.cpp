// The UEFI standard compression decoder over hostile streams: the header's
// sizes, the code tables and the matches are the input's. A stream it
// accepts fills exactly the size its header gives; and the input itself,
// compressed by our encoder, comes back unchanged.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/updateimage/UefiCompress.h"
#include "support/Check.h"

namespace {

namespace ui = platform::updateimage;

// Larger outputs say nothing new about the decoder and cost memory per input.
constexpr uint32_t kMaxOutput = 1u << 20;
constexpr size_t kGuard = 64;

void Decode(std::span<const uint8_t> input) {
  const std::optional<ui::UefiCompressedInfo> info = ui::UefiCompressedHeader(input);
  if (!info) return;
  FUZZ_CHECK(uint64_t{info->compressedSize} + 8 <= input.size(), "the header's size runs past the source");
  if (info->originalSize > kMaxOutput) return;
  // A guard after the destination: the decoder writes exactly the size it is given.
  std::vector<uint8_t> out(info->originalSize + kGuard, 0xA5);
  const std::string problem = ui::UefiDecompress(input, std::span(out.data(), info->originalSize));
  for (size_t i = info->originalSize; i < out.size(); ++i) FUZZ_CHECK(out[i] == 0xA5, "a write past the destination");
  fuzz::Trace("decode of %zu bytes: %s\n", input.size(), problem.empty() ? "accepted" : problem.c_str());
}

void RoundTrip(std::span<const uint8_t> data) {
  const std::vector<uint8_t> packed = ui::UefiCompress(data);
  const std::optional<ui::UefiCompressedInfo> info = ui::UefiCompressedHeader(packed);
  FUZZ_CHECK(info.has_value(), "our own stream has no header");
  FUZZ_CHECK(info->originalSize == data.size(), "our header gives another size");
  std::vector<uint8_t> back(data.size());
  const std::string problem = ui::UefiDecompress(packed, back);
  FUZZ_CHECK(problem.empty(), "our own stream is refused: " + problem);
  FUZZ_CHECK(std::equal(back.begin(), back.end(), data.begin(), data.end()), "the round trip changed the data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  Decode(input);
  RoundTrip(input);
  return 0;
}
