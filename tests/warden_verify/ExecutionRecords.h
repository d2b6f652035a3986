// The databases' signature lists as a test writes them, and the image
// execution information table as a test reads it back, parsed from its bytes
// independently of the driver's writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace warden_verify {

using Bytes = std::vector<uint8_t>;

// A signature list of entries of one type (owner GUIDs zero).
inline Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &entries) {
  const uint32_t entrySize = entries.empty() ? 16 : static_cast<uint32_t>(16 + entries[0].size());
  Bytes out(28, 0);
  std::memcpy(out.data(), &type, 16);
  const uint32_t listSize = 28 + entrySize * static_cast<uint32_t>(entries.size());
  std::memcpy(&out[16], &listSize, 4);
  std::memcpy(&out[24], &entrySize, 4);
  for (const Bytes &e : entries) {
    out.insert(out.end(), 16, 0);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

struct Record {
  uint32_t action;
  std::u16string name;
  Bytes path;
  Bytes signature;  // the whole signature list, empty when none
};

// The records of an installed table (none for a null table).
inline std::vector<Record> ReadRecords(const void *table) {
  std::vector<Record> out;
  const auto *t = static_cast<const uint8_t *>(table);
  if (t == nullptr) return out;
  uint64_t count;
  std::memcpy(&count, t, 8);
  size_t at = 8;
  for (uint64_t i = 0; i < count; ++i) {
    Record r;
    uint32_t size;
    std::memcpy(&r.action, t + at, 4);
    std::memcpy(&size, t + at + 4, 4);
    size_t c = at + 8;
    for (char16_t ch; std::memcpy(&ch, t + c, 2), c += 2, ch != 0;) r.name.push_back(ch);
    size_t pathEnd = c;
    while (true) {
      const uint16_t len = static_cast<uint16_t>(t[pathEnd + 2] | t[pathEnd + 3] << 8);
      const bool end = t[pathEnd] == 0x7F && t[pathEnd + 1] == 0xFF;
      pathEnd += len;
      if (end) break;
    }
    r.path.assign(t + c, t + pathEnd);
    r.signature.assign(t + pathEnd, t + at + size);
    out.push_back(std::move(r));
    at += size;
  }
  return out;
}

// The first entry's SignatureData of a record's list (empty without one).
inline Bytes ListData(const Record &r) {
  return r.signature.size() > 44 ? Bytes(r.signature.begin() + 44, r.signature.end()) : Bytes{};
}
inline EFI_GUID ListType(const Record &r) {
  EFI_GUID g{};
  if (r.signature.size() >= 16) std::memcpy(&g, r.signature.data(), 16);
  return g;
}

}  // namespace warden_verify
