// The host's device-path text parser and formatter. Text the parser takes
// must give a well-formed path whose formatted text parses back to the same
// bytes; any bytes, well formed or not, must format without a fault.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dxe/DevicePathText.h"
#include "support/Check.h"

namespace dxe = platform::dxe;

namespace {

std::string Hex(const dxe::DevicePathBytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

void TextToBytes(std::string_view text) {
  const dxe::DevicePathParse parsed = dxe::ParseDevicePathText(text);
  FUZZ_CHECK(parsed.Ok() != parsed.bytes.empty(), "bytes and error disagree");
  if (!parsed.Ok()) return;
  FUZZ_CHECK(dxe::DevicePathSize(parsed.bytes.data(), parsed.bytes.size()) == parsed.bytes.size(),
             "the parsed path is not well formed: " + Hex(parsed.bytes));
  const std::string formatted = dxe::FormatDevicePath(parsed.bytes);
  const dxe::DevicePathParse again = dxe::ParseDevicePathText(formatted);
  FUZZ_CHECK(again.Ok(), "'" + formatted + "' does not parse: " + again.error);
  FUZZ_CHECK(again.bytes == parsed.bytes,
             "'" + formatted + "' parses to " + Hex(again.bytes) + ", not " + Hex(parsed.bytes));
}

void BytesToText(const uint8_t *data, size_t size) {
  const size_t wellFormed = dxe::DevicePathSize(data, size);
  const std::string text = dxe::FormatDevicePath(data, size);
  if (wellFormed == 0) return;
  FUZZ_CHECK(text.find("<malformed>") == std::string::npos, "a well-formed path formats as malformed: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TextToBytes(std::string_view(reinterpret_cast<const char *>(data), size));
  BytesToText(data, size);
  return 0;
}
