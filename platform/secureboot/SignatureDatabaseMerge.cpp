#include "platform/secureboot/SignatureDatabaseMerge.h"

#include <algorithm>
#include <cstring>

namespace platform::dxe {
namespace {

constexpr size_t kListHeader = sizeof(EFI_SIGNATURE_LIST);

struct List {
  EFI_GUID type;
  std::vector<uint8_t> header;  // SignatureHeaderSize bytes
  uint32_t signatureSize;
  std::vector<std::vector<uint8_t>> entries;
};

std::vector<List> ReadLists(std::span<const uint8_t> data) {
  std::vector<List> lists;
  for (const SignatureListView &v : ParseSignatureLists(data)) {
    const auto header = data.subspan(v.offset + kListHeader, v.headerSize);
    List list{v.type, {header.begin(), header.end()}, v.signatureSize, {}};
    for (size_t at : v.entries) {
      const auto entry = data.subspan(at, v.signatureSize);
      list.entries.emplace_back(entry.begin(), entry.end());
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

SecureBootBytes Write(const std::vector<List> &lists) {
  SecureBootBytes out;
  for (const List &l : lists) {
    const EFI_SIGNATURE_LIST header{
        l.type, static_cast<UINT32>(kListHeader + l.header.size() + l.entries.size() * l.signatureSize),
        static_cast<UINT32>(l.header.size()), l.signatureSize};
    const auto *h = reinterpret_cast<const uint8_t *>(&header);
    out.insert(out.end(), h, h + sizeof header);
    out.insert(out.end(), l.header.begin(), l.header.end());
    for (const auto &e : l.entries) out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

bool Holds(const std::vector<List> &lists, const List &like, const std::vector<uint8_t> &entry) {
  for (const List &l : lists) {
    if (!(l.type == like.type) || l.signatureSize != like.signatureSize) continue;
    if (std::find(l.entries.begin(), l.entries.end(), entry) != l.entries.end()) return true;
  }
  return false;
}

std::vector<DatabaseEntry> EntriesOf(const std::vector<List> &lists) {
  std::vector<DatabaseEntry> out;
  for (size_t l = 0; l < lists.size(); ++l)
    for (size_t e = 0; e < lists[l].entries.size(); ++e) out.push_back({lists[l].type, l, e, lists[l].entries[e]});
  return out;
}

DatabaseChange Append(std::vector<List> value, const std::vector<List> &update) {
  DatabaseChange change;
  for (size_t u = 0; u < update.size(); ++u) {
    const List &from = update[u];
    for (size_t e = 0; e < from.entries.size(); ++e) {
      if (Holds(value, from, from.entries[e])) {
        change.alreadyThere.push_back({from.type, u, e, from.entries[e]});
        continue;
      }
      auto into = std::find_if(value.begin(), value.end(), [&](const List &l) {
        return l.type == from.type && l.header == from.header && l.signatureSize == from.signatureSize;
      });
      if (into == value.end()) into = value.insert(value.end(), List{from.type, from.header, from.signatureSize, {}});
      into->entries.push_back(from.entries[e]);
      change.added.push_back(
          {from.type, static_cast<size_t>(into - value.begin()), into->entries.size() - 1, from.entries[e]});
    }
  }
  change.value = Write(value);
  return change;
}

DatabaseChange Replace(const std::vector<List> &old, const std::vector<List> &update, std::span<const uint8_t> data) {
  DatabaseChange change;
  change.value.assign(data.begin(), data.end());
  for (size_t l = 0; l < update.size(); ++l)
    for (size_t e = 0; e < update[l].entries.size(); ++e)
      (Holds(old, update[l], update[l].entries[e]) ? change.alreadyThere : change.added)
          .push_back({update[l].type, l, e, update[l].entries[e]});
  for (size_t l = 0; l < old.size(); ++l)
    for (size_t e = 0; e < old[l].entries.size(); ++e)
      if (!Holds(update, old[l], old[l].entries[e])) change.removed.push_back({old[l].type, l, e, old[l].entries[e]});
  return change;
}

}  // namespace

DatabaseChange ApplyDatabaseWrite(std::span<const uint8_t> current, std::span<const uint8_t> update, bool append) {
  const std::vector<List> old = ReadLists(current);
  const std::vector<List> lists = ReadLists(update);
  return append ? Append(old, lists) : Replace(old, lists, update);
}

std::vector<DatabaseEntry> DatabaseEntries(std::span<const uint8_t> lists) { return EntriesOf(ReadLists(lists)); }

}  // namespace platform::dxe
