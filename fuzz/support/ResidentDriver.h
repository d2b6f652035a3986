// A driver image that stays loaded for the whole process and starts afresh
// on every boot.
//
// The platform's loader maps a new copy of the image for every boot and
// unmaps it with the platform. A libFuzzer process cannot follow that: each
// copy registers its coverage counters with the fuzzer, which keeps reading
// them after the copy is gone. So a harness loads the image once, and before
// each start puts the image's writable data back to what it held right after
// loading: the module state of a fresh copy. The platform's loader then
// starts it as it starts a copy (Platform::StartResidentImage), so the
// image has its record there and its pool allocations are charged to it.
//
// With FWSIM_DRIVER_FORMAT=efi the harness runs the .efi build instead; that
// image has no coverage counters, so each boot loads a fresh copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Platform.h"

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
  struct Range {
    uint8_t *start;
    std::vector<uint8_t> bytes;
  };
  void Snapshot();
  bool IsEfiImage() const;

  std::string name_;
  std::string path_;
  void *handle_ = nullptr;
  std::vector<Range> state_;
};

}  // namespace fuzz
