#include "support/ResidentDriver.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

bool IsEfiImage(const std::string &path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".efi") == 0; }

}  // namespace

ResidentDriver::ResidentDriver(const std::string &name) : path_(platform::Platform::DriverPath(name)) {
  if (IsEfiImage(path_)) return;
  std::string error;
  image_ = platform::ResidentImage::Open(path_, error);
  if (image_ == nullptr) {
    std::fprintf(stderr, "resident driver: %s\n", error.c_str());
    std::abort();
  }
}

platform::LoadedDriver ResidentDriver::Start(platform::Platform &platform) {
  // A .efi image carries no coverage counters, so nothing holds it resident:
  // every boot maps a fresh copy, as the platform always does.
  if (image_ == nullptr) return platform.LoadDriver(path_);
  return image_->Start(platform);
}

}  // namespace fuzz
