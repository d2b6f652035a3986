#include "platform/core/DevicePathBytes.h"

namespace platform::dp {

bool NodeWalk::Next() {
  if (end_ != WalkEnd::Walking || bytes_ == nullptr) {
    if (bytes_ == nullptr) end_ = WalkEnd::Malformed;
    return false;
  }
  if (started_) offset_ += length_;
  started_ = true;
  if (offset_ > bound_ || bound_ - offset_ < 4) {
    end_ = WalkEnd::TooLong;
    return false;
  }
  const uint8_t *node = bytes_ + offset_;
  length_ = node[2] | (size_t{node[3]} << 8);
  if (length_ < 4) {
    end_ = WalkEnd::Malformed;
    return false;
  }
  if (bound_ - offset_ < length_) {
    end_ = WalkEnd::TooLong;
    return false;
  }
  // An End Entire node ends the path whatever its length: a driver that cuts
  // a copy of a path short writes 0x7F/0xFF over a node's type and subtype
  // and leaves its length, and the core still finds the path's handle.
  if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    end_ = WalkEnd::Entire;
    return false;
  }
  return true;
}

std::string WalkEndText(WalkEnd end, size_t bound) {
  switch (end) {
    case WalkEnd::Walking: return "not walked";
    case WalkEnd::Entire: return "well formed";
    case WalkEnd::Malformed: return "malformed";
    case WalkEnd::TooLong: return "longer than the model's bound of " + std::to_string(bound) + " bytes";
  }
  return "?";
}

bool IsEndType(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Type == END_DEVICE_PATH_TYPE; }

std::optional<size_t> FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return std::nullopt;
  NodeWalk walk(path);
  while (walk.Next())
    if (walk.Type() == END_DEVICE_PATH_TYPE) return walk.Offset();
  if (walk.End() != WalkEnd::Entire) return std::nullopt;
  return walk.Offset();
}

std::optional<size_t> TotalSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return std::nullopt;
  NodeWalk walk(path);
  while (walk.Next()) {}
  if (walk.End() != WalkEnd::Entire) return std::nullopt;
  return walk.Size();
}

}  // namespace platform::dp
