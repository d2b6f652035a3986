#include "platform/scenario/DeferredListMirror.h"

#include <string_view>
#include <unordered_set>

namespace platform::dxe {
namespace {

// As SecurityCalls::ReadDeferredList: a list that never ends is a driver
// fault, and reading stops there.
constexpr size_t kMaxIndex = 0x10000;

}  // namespace

size_t DeferredListMirror::PathHash::operator()(const DevicePathBytes &path) const {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(path.data()), path.size()));
}

EFI_STATUS DeferredListMirror::Read(size_t index, DeferredImage &entry) {
  ++reads_;
  return calls_.GetImageInfo(index, &entry);
}

void DeferredListMirror::Append(DeferredImage entry) {
  if (entry.pathFault.empty()) firstByPath_.emplace(entry.path, entries_.size());
  entries_.push_back(std::move(entry));
}

void DeferredListMirror::Assign(const std::vector<DeferredImage> &list) {
  entries_.clear();
  firstByPath_.clear();
  for (const DeferredImage &entry : list) Append(entry);
}

std::optional<size_t> DeferredListMirror::Reread() {
  std::unordered_set<const EFI_DEVICE_PATH_PROTOCOL *> held;
  for (const DeferredImage &entry : entries_) held.insert(entry.listed);
  Assign(calls_.ReadDeferredList());
  reads_ += entries_.size() + 1;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (held.count(entries_[i].listed) == 0) return i;
  return std::nullopt;
}

std::optional<size_t> DeferredListMirror::CatchUp() {
  if (!entries_.empty()) {
    DeferredImage last{};
    if (EFI_ERROR(Read(entries_.size() - 1, last)) || last.listed != entries_.back().listed) return Reread();
  }
  const size_t before = entries_.size();
  for (size_t index = before; index <= kMaxIndex; ++index) {
    DeferredImage entry{};
    if (EFI_ERROR(Read(index, entry))) break;
    Append(std::move(entry));
  }
  if (entries_.size() == before) return std::nullopt;
  return before;
}

std::optional<size_t> DeferredListMirror::Find(const DevicePathBytes &path) const {
  auto it = firstByPath_.find(path);
  if (it == firstByPath_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::dxe
