// The kit's device-path routines over a fuzzed path: the bounded walker and
// IsDevicePathValid on the input as it is (exact size, so a read past the
// bound is caught), and the unbounded GetDevicePathSize and
// DuplicateDevicePath on paths the bounded check passed. The kit and the
// host's DevicePathSize must agree on what is well formed.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "platform/core/Platform.h"
#include "platform/scenario/DevicePathParser.h"
#include "support/Check.h"
#include "support/KitHost.h"

namespace {

platform::Platform &Host() { return fuzzsupport::KitHost(); }

// Walks the whole input; returns the size the walk ended at, 0 when malformed.
size_t Walk(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  DEVICE_PATH_WALK walk;
  DevicePathWalkInit(&walk, path, size);
  const EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  const auto *start = reinterpret_cast<const uint8_t *>(path);
  size_t previous = 0;
  while (DevicePathWalkNext(&walk, &node)) {
    const auto *at = reinterpret_cast<const uint8_t *>(node);
    const size_t length = DevicePathNodeLength(node);
    FUZZ_CHECK(at >= start && static_cast<size_t>(at - start) == previous, "the walk skipped or went back");
    FUZZ_CHECK(length >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && previous + length <= size, "a node past the bound");
    previous += length;
    FUZZ_CHECK(DevicePathWalkOffset(&walk) == previous, "the offset is not the end of the node yielded");
    if (IsDevicePathEnd(node)) break;
  }
  if (walk.Malformed) return 0;
  if (node == nullptr || !IsDevicePathEnd(node)) return 0;
  return DevicePathNodeLength(node) == END_DEVICE_PATH_LENGTH ? previous : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  platform::Platform &host = Host();
  if (size == 0) return 0;
  const std::vector<uint8_t> input(data, data + size);
  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(input.data());

  const size_t walked = Walk(path, size);
  const bool valid = IsDevicePathValid(path, size) != FALSE;
  const size_t hostSize = platform::dxe::DevicePathSize(input.data(), size);
  FUZZ_CHECK(valid == (walked != 0), "IsDevicePathValid disagrees with the walk");
  FUZZ_CHECK(valid == (hostSize != 0), "the kit and the host disagree on validity");
  if (!valid) return 0;
  FUZZ_CHECK(walked == hostSize, "the kit and the host disagree on the size");

  // A valid path ends within the input: the unbounded routines stop there.
  FUZZ_CHECK(GetDevicePathSize(path) == hostSize, "GetDevicePathSize");
  const size_t liveBefore = host.Memory().Live().size();
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(path);
  FUZZ_CHECK(copy != nullptr, "no copy of a valid path");
  FUZZ_CHECK(std::memcmp(copy, input.data(), hostSize) == 0, "the copy differs");
  FUZZ_CHECK(IsDevicePathValid(copy, hostSize) != FALSE, "the copy is not valid");
  FreePool(copy);
  FUZZ_CHECK(host.Memory().Live().size() == liveBefore, host.Memory().LeakReport());
  return 0;
}
