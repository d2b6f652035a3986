// The model's device-path text parser and the kit's formatter behind
// FormatDevicePath. Text the parser takes must give a well-formed path whose
// formatted text parses back to the same bytes. Any bytes must format
// without a fault; the kit routine refuses exactly the malformed ones; a
// well-formed single-instance path must format to text that parses back to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/DevicePathText.h"
#include "platform/core/Text.h"
#include "platform/scenario/DevicePathParser.h"
#include "support/Check.h"

namespace dxe = platform::dxe;

namespace {

std::string Hex(const dxe::DevicePathBytes &bytes) { return platform::HexBytes(bytes.data(), bytes.size()); }

// An end node (type 0x7F) before the End Entire node that closes the path.
bool HasEndNodeInside(const uint8_t *path, size_t size) {
  for (size_t at = 0; at + 4 < size; at += path[at + 2] | (path[at + 3] << 8))
    if (path[at] == 0x7F) return true;
  return false;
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
  if (size > 0) {
    // The kit reads within the bound and refuses what the model's walker does.
    UINTN needed = 0;
    const EFI_STATUS status =
        DevicePathToTextBuffer(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(data), size, nullptr, &needed);
    FUZZ_CHECK((status == EFI_INVALID_PARAMETER) == (wellFormed == 0), "the kit and the model disagree on: " + text);
  }
  if (wellFormed == 0) return;
  FUZZ_CHECK(text.find("<malformed>") == std::string::npos, "a well-formed path formats as malformed: " + text);
  // The text form holds single-instance paths of at least one node ("<end>"
  // names the empty path for people; it is not a path text).
  if (wellFormed == 4 || HasEndNodeInside(data, wellFormed)) return;
  const dxe::DevicePathParse parsed = dxe::ParseDevicePathText(text);
  const dxe::DevicePathBytes original(data, data + wellFormed);
  FUZZ_CHECK(parsed.Ok() && parsed.bytes == original,
             "'" + text + "' parses to " + (parsed.Ok() ? Hex(parsed.bytes) : parsed.error) + ", not " + Hex(original));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TextToBytes(std::string_view(reinterpret_cast<const char *>(data), size));
  BytesToText(data, size);
  return 0;
}
