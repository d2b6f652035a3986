// A well-formed path ends with an End Entire node of exactly 4 bytes, for
// the model's check as for the kit's walker and formatter. (The core still
// finds the handle of a path cut short by retyping a longer node as End
// Entire, which is how the measurement handler names a whole disk: see
// HandlerTest.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/DevicePath.h"
#include "platform/dxe/DevicePathFormat.h"
#include "support/CaseName.h"
#include "support/DevicePathBuilder.h"

namespace warden_measure {
namespace {

using fwtest::PrintTo;

struct EndCase {
  const char *name;
  uint16_t endLength;
  bool wellFormed;
};

class EndNodeLength : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndNodeLength, ModelAndKitAgree) {
  std::vector<uint8_t> path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End();
  const uint16_t length = GetParam().endLength;
  path[path.size() - 2] = static_cast<uint8_t>(length);
  path[path.size() - 1] = static_cast<uint8_t>(length >> 8);
  path.resize(path.size() - 4 + length, 0);
  const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());

  EXPECT_EQ(platform::dxe::DevicePathSize(path.data(), path.size()), GetParam().wellFormed ? path.size() : 0u);
  EXPECT_EQ(IsDevicePathValid(node, path.size()) != FALSE, GetParam().wellFormed);
  const std::string text = platform::dxe::FormatDevicePath(path);
  EXPECT_EQ(text.find("<malformed>") == std::string::npos, GetParam().wellFormed) << text;
}

INSTANTIATE_TEST_SUITE_P(Lengths, EndNodeLength,
                         ::testing::Values(EndCase{"Four", 4, true}, EndCase{"Five", 5, false},
                                           EndCase{"Eight", 8, false}, EndCase{"HardDriveNodeRetyped", 42, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace warden_measure
