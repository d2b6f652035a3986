// A host driver image loaded once and started in any number of boots, one
// after another, each start with the module state of a fresh copy.
//
// Platform::LoadDriver maps a new copy of the image for every boot, which
// costs a copy of the file, dlopen and dlclose each time. A caller that boots
// the same driver many times (fwsim verify, one boot per file; the fuzzing
// harnesses, which must keep one copy for libFuzzer's coverage counters)
// loads it once here instead. Right after loading, the image's writable
// data (.data and .bss: all of its module state, since driver state is plain
// constant-initialised static data) is copied aside; before every start it is
// put back, so each boot starts with the module state the image had at load.
// The platform then starts it as it starts a copy (StartResidentImage): its
// record, its handle, its pool allocations charged to it.
//
// Host images only: a .efi image is mapped by the platform's PE loader for
// each boot (Open refuses one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Platform.h"

namespace platform {

class ResidentImage {
 public:
  // The image at path, loaded now; nullptr and why when it cannot be (not a
  // host image, no entry point, or already loaded in this process, where its
  // module state would not be that of a fresh copy).
  static std::unique_ptr<ResidentImage> Open(const std::string &path, std::string &error);
  ~ResidentImage();
  ResidentImage(const ResidentImage &) = delete;
  ResidentImage &operator=(const ResidentImage &) = delete;

  // Puts the module state back as it was at load and has platform start the image.
  LoadedDriver Start(Platform &platform);

  const std::string &Path() const { return path_; }
  // Bytes of module state put back before each start.
  size_t StateBytes() const;

 private:
  struct Range {
    uint8_t *start;
    std::vector<uint8_t> bytes;
  };
  ResidentImage(std::string path, void *dl) : path_(std::move(path)), dl_(dl) {}
  bool Snapshot(std::string &error);

  std::string path_;
  void *dl_;
  std::vector<Range> state_;
};

}  // namespace platform
