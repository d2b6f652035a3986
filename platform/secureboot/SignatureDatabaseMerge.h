// A signature database after an authenticated write, and what the write
// changed in it.
//
// Without EFI_VARIABLE_APPEND_WRITE the write's data replaces the value.
// With it the new entries are added: an entry already in the database (the
// same list type, SignatureSize and bytes, owner GUID included) is not added
// again, since a firmware must not append EFI_SIGNATURE_DATA the variable
// already holds; an entry that is new joins the first list of its type,
// SignatureHeaderSize, header bytes and SignatureSize, after the entries
// there; one with no such list opens a list at the end. Entries keep the
// update's order. A firmware that keeps each appended list as a list of its
// own holds the same entries, in other lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/secureboot/SecureBootFiles.h"

namespace platform::dxe {

// One entry and where it sits (list and entry index) in the value it was read from.
struct DatabaseEntry {
  EFI_GUID type;
  size_t list, entry;
  std::vector<uint8_t> bytes;  // owner GUID, then the data
};

struct DatabaseChange {
  SecureBootBytes value;                    // the variable after the write
  std::vector<DatabaseEntry> added;         // new entries, where they sit in value
  std::vector<DatabaseEntry> alreadyThere;  // the update's entries the value held already (their place in the update)
  std::vector<DatabaseEntry> removed;       // a replacement: entries of the old value it no longer holds
};

// current and update: checked signature lists (ParseSignatureLists).
DatabaseChange ApplyDatabaseWrite(std::span<const uint8_t> current, std::span<const uint8_t> update, bool append);

// Every entry of the lists, in order.
std::vector<DatabaseEntry> DatabaseEntries(std::span<const uint8_t> lists);

}  // namespace platform::dxe
