// The update application's image check, over a fuzzed image: placed into an
// image of real size (support/UpdateImageInput.h), and the input bytes after
// the mode byte taken as a whole image of their own size (a truncated one).
// An image the check lets through holds a signed area of a known size and
// at most 256 blocks.
#include <cstdint>
#include <span>
#include <vector>
#include <string>

#include "platform/updateimage/ImageCheck.h"
#include "platform/updateimage/Layout.h"
#include "support/Check.h"
#include "support/UpdateImageInput.h"

namespace ui = platform::updateimage;

namespace {

void Check(ui::Bytes image) {
  const ui::ImageCheck check = ui::CheckImage(image);
  if (!check.Ok()) return;
  FUZZ_CHECK(check.signedArea == ui::kSmallSignedArea || check.signedArea == ui::kLargeSignedArea,
             "signed area " + std::to_string(check.signedArea));
  FUZZ_CHECK(check.signedArea <= image.size(), "the signed area runs past the image");
  FUZZ_CHECK(check.blocks <= 256, std::to_string(check.blocks) + " blocks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::UpdateImageBuffers *images = new fuzz::UpdateImageBuffers;
  const fuzz::UpdateImage image = images->Place(data, size);
  Check(ui::Bytes(image.data, image.size));
  if (size > 1) {
    const std::vector<uint8_t> whole(data + 1, data + size);
    Check(ui::Bytes(whole.data(), whole.size()));
  }
  return 0;
}
