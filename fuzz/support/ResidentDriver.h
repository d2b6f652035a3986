// A driver image that stays loaded for the whole process and starts afresh
// on every boot.
//
// The platform's loader maps a new copy of the image for every boot and
// unmaps it with the platform. A libFuzzer process cannot follow that: each
// copy registers its coverage counters with the fuzzer, which keeps reading
// them after the copy is gone. So a harness loads the image once, and before
// each start puts the image's writable data back to what it held right after
// loading: the module state of a fresh copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "uefi/LoadedImage.h"
}
#include "platform/core/Platform.h"

namespace fuzz {

class ResidentDriver {
 public:
  // name as for Platform::DriverPath ("Flashwright"). Aborts when the image
  // cannot be loaded: a harness without its driver has nothing to run.
  explicit ResidentDriver(const std::string &name);
  ResidentDriver(const ResidentDriver &) = delete;
  ResidentDriver &operator=(const ResidentDriver &) = delete;

  // Restores the module state, gives the image a handle on platform and runs
  // its entry inside Platform::Call, as Platform::LoadDriver does for a copy.
  platform::LoadedDriver Start(platform::Platform &platform);

 private:
  struct Range {
    uint8_t *start;
    std::vector<uint8_t> bytes;
  };
  void Snapshot();

  std::string name_;
  void *handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  std::vector<Range> state_;
  EFI_LOADED_IMAGE_PROTOCOL loaded_{};
};

}  // namespace fuzz
