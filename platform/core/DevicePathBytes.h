// Byte-level device-path walking, the one walker of the model (protocol
// database, policy, text form, copies of paths a driver hands out). A walk
// is bounded: a node shorter than its header is malformed, and a path that
// runs past the bound ends the walk as too long, so a bad path cannot make
// the model loop or run away. Callers refuse what they cannot walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "uefi/DevicePath.h"
}

namespace platform::dp {

// No path the model handles comes near this (real paths are a few hundred
// bytes); a path longer than it is refused, never let through.
constexpr size_t kMaxPathBytes = size_t{1} << 20;

enum class WalkEnd {
  Walking,    // Next() has not returned false yet
  Entire,     // reached End Entire (of any length from 4 on)
  Malformed,  // a node shorter than its header
  TooLong,    // the path runs past the bound
};

// Visits the nodes before End Entire (End Instance nodes included):
//   NodeWalk walk(path, bound);
//   while (walk.Next()) use(walk.Type(), walk.Body(), ...);
//   if (walk.End() != WalkEnd::Entire) refuse;
class NodeWalk {
 public:
  NodeWalk(const void *path, size_t bound = kMaxPathBytes)
      : bytes_(static_cast<const uint8_t *>(path)), bound_(bound) {}

  bool Next();
  WalkEnd End() const { return end_; }
  // The current node (valid while Next() returned true).
  uint8_t Type() const { return bytes_[offset_]; }
  uint8_t SubType() const { return bytes_[offset_ + 1]; }
  size_t Length() const { return length_; }
  size_t Offset() const { return offset_; }
  const uint8_t *Node() const { return bytes_ + offset_; }
  const uint8_t *Body() const { return bytes_ + offset_ + 4; }
  size_t BodySize() const { return length_ - 4; }
  // After End Entire: the whole size, End Entire included (as long as its
  // length says). Otherwise the offset where the walk stopped.
  size_t Size() const { return end_ == WalkEnd::Entire ? offset_ + length_ : offset_; }

 private:
  const uint8_t *bytes_;
  size_t bound_;
  size_t offset_ = 0;
  size_t length_ = 0;
  bool started_ = false;
  WalkEnd end_ = WalkEnd::Walking;
};

// "well formed", "malformed" or "longer than the bound of N bytes", for messages.
std::string WalkEndText(WalkEnd end, size_t bound = kMaxPathBytes);

bool IsEndType(const EFI_DEVICE_PATH_PROTOCOL *node);
// Bytes before the first End node (instance or entire); nullopt if malformed
// or longer than kMaxPathBytes.
std::optional<size_t> FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path);
// Bytes up to and including End Entire; nullopt if malformed or longer than
// kMaxPathBytes.
std::optional<size_t> TotalSize(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace platform::dp

// The DXE layers of the model (devices, Secure Boot, measurement, scenario)
// hold a device path as its bytes, End Entire included.
namespace platform::dxe {
using DevicePathBytes = std::vector<uint8_t>;
}  // namespace platform::dxe
