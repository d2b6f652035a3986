// A driver image that stays loaded for the whole process and starts afresh
// on every boot.
//
// The platform's loader maps a new copy of the image for every boot and
// unmaps it with the platform. A libFuzzer process cannot follow that: each
// copy registers its coverage counters with the fuzzer, which keeps reading
// them after the copy is gone. So a harness holds the image resident
// (platform::ResidentImage): loaded once, its module state put back to what
// it was at load before each start.
//
// With FWSIM_DRIVER_FORMAT=efi the harness runs the .efi build instead; that
// image has no coverage counters, so each boot loads a fresh copy.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Platform.h"
#include "platform/core/ResidentImage.h"

namespace fuzz {

class ResidentDriver {
 public:
  // name as for Platform::DriverPath ("Flashwright"). Aborts when the image
  // cannot be loaded: a harness without its driver has nothing to run.
  explicit ResidentDriver(const std::string &name);
  ResidentDriver(const ResidentDriver &) = delete;
  ResidentDriver &operator=(const ResidentDriver &) = delete;

  // Restores the module state and has platform start the image.
  platform::LoadedDriver Start(platform::Platform &platform);

 private:
  std::string path_;
  std::unique_ptr<platform::ResidentImage> image_;  // null for a .efi image
};

}  // namespace fuzz
