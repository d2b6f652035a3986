// The deferred image list as the replay last read it through GetImageInfo,
// brought up to date by reading only what was added since.
//
// Before End-of-DXE the driver's list only grows: no entry can be marked
// loaded, so the compaction at index 0 drops nothing. Reading the whole
// list around every request would cost a walk of the list per request, and
// a boot of many deferred images would take time quadratic in their number.
// So the mirror reads from the first index it has not seen, after checking
// that its last entry is still where it was (the list's own pointer at that
// index); when it is not, the list changed in a way growth does not explain
// and the mirror reads it whole again, so it never reports a list the driver
// does not hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dxe/SecurityCalls.h"

namespace platform::dxe {

class DeferredListMirror {
 public:
  explicit DeferredListMirror(SecurityCalls &calls) : calls_(calls) {}

  // Reads what the list gained. Returns the index of the first entry the
  // mirror did not hold before (by the list's own pointer), or nullopt when
  // it holds nothing new.
  std::optional<size_t> CatchUp();
  // Takes a whole read of the list (the boot manager's walk) as the mirror.
  void Assign(const std::vector<DeferredImage> &list);

  const std::vector<DeferredImage> &Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }
  // The first entry whose path could be read and equals path.
  std::optional<size_t> Find(const DevicePathBytes &path) const;
  // GetImageInfo calls made so far (tests show that a request costs a few).
  size_t Reads() const { return reads_; }

 private:
  struct PathHash {
    size_t operator()(const DevicePathBytes &path) const;
  };
  EFI_STATUS Read(size_t index, DeferredImage &entry);
  void Append(DeferredImage entry);
  std::optional<size_t> Reread();

  SecurityCalls &calls_;
  std::vector<DeferredImage> entries_;
  std::unordered_map<DevicePathBytes, size_t, PathHash> firstByPath_;
  size_t reads_ = 0;
};

}  // namespace platform::dxe
