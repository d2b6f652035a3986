/*
 * Prepares ME test data on top of the update image code. MeSpecAt() turns the partitions of the
 * default ME state into an image spec, and LargeImageWithMeArea() lays a given area into a packed
 * large image and signs the result.
 */
#include "support/MeImageBuilder.h"

#include <cstring>
#include <random>
#include <stdexcept>

extern "C" {
#include "board/UpdateImage.h"
}
#include "board/BoardFixture.h"
#include "platform/board/MeState.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/Packer.h"
#include "platform/updateimage/SignedArea.h"

namespace fwtest {

namespace pb = platform::board;
namespace ui = platform::updateimage;

MeImageSpec MeSpecAt(const MeVersion &version) {
  MeImageSpec spec;
  for (const auto &p : pb::MeState::Default().partitions) spec.partitions.push_back({p.name, version, p.variantKey});
  return spec;
}

std::vector<uint8_t> LargeImageWithMeArea(const std::vector<uint8_t> &area) {
  // Packed once and copied per call; the fixed seed makes the contents the same in each run.
  static const std::vector<uint8_t> base = [] {
    std::vector<uint8_t> flash(ui::kFlashSize);
    std::mt19937 random(20261104);
    // The remainder is 0 to 254, so the random flash holds no 0xFF, the value used below for
    // erased space.
    for (auto &b : flash) b = static_cast<uint8_t>(random() % 255);
    ui::PackOptions options;
    options.large = true;
    return ui::Pack(flash, boardtest::BoardKey(), options);
  }();
  std::vector<uint8_t> image = base;
  const uint32_t areaEnd = ui::CapsuleOffset(ui::kLargeSignedArea);
  // An area that fills the space exactly is accepted; a longer one would run past areaEnd.
  if (area.size() > areaEnd - ME_VOLUME_OFFSET) throw std::length_error("ME area too large");
  std::memset(image.data() + ME_VOLUME_OFFSET, 0xFF, areaEnd - ME_VOLUME_OFFSET);
  std::memcpy(image.data() + ME_VOLUME_OFFSET, area.data(), area.size());
  // Comes after both writes, so the signature is made with the new area in place.
  ui::SignSignedArea(std::span<uint8_t>(image.data(), ui::kLargeSignedArea), boardtest::BoardKey());
  return image;
}

}  // namespace fwtest
