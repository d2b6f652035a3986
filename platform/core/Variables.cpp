#include "platform/core/Variables.h"

#include <cstring>

namespace platform {

// The byte order of GUIDs has no meaning beyond being consistent, which the map and the
// enumeration in GetNextName rely on.
bool VariableKey::operator<(const VariableKey &o) const {
  if (name != o.name) return name < o.name;
  return std::memcmp(&guid, &o.guid, sizeof guid) < 0;
}

EFI_STATUS VariableStore::Get(const CHAR16 *name, const EFI_GUID &guid, uint32_t *attributes, UINTN *size, void *data) {
  if (name == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string key(name);
  reads_.push_back(key);
  if (auto fault = readFaults_.find({key, guid}); fault != readFaults_.end()) return fault->second;
  auto it = vars_.find({key, guid});
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Variable &v = it->second;
  if (attributes != nullptr) *attributes = v.attributes;
  if (*size < v.data.size()) {
    *size = v.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
  *size = v.data.size();
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *name, const EFI_GUID &guid, uint32_t attributes, UINTN size,
                              const void *data) {
  if (name == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string key(name);
  auto it = vars_.find({key, guid});
  // Deletion comes before the attribute checks, so it works with any attributes. Deleting a
  // missing variable is not logged.
  if (size == 0 || attributes == 0) {
    if (it == vars_.end()) return EFI_NOT_FOUND;
    vars_.erase(it);
    writes_.push_back(key);
    return EFI_SUCCESS;
  }
  if ((attributes & ~kSettableAttributes) != 0) return EFI_UNSUPPORTED;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  // Changing attributes takes a deletion first.
  if (it != vars_.end() && it->second.attributes != attributes) return EFI_INVALID_PARAMETER;
  const auto *bytes = static_cast<const uint8_t *>(data);
  vars_[{key, guid}] = Variable{attributes, std::vector<uint8_t>(bytes, bytes + size)};
  writes_.push_back(key);
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The caller's buffer holds the previous name; it must be terminated inside it.
  const size_t maxChars = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < maxChars && name[length] != 0) ++length;
  // Also rejects a size too small for a single character.
  if (length == maxChars) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  // An empty name starts the enumeration. Otherwise the previous name and GUID must still exist,
  // so deleting that variable between calls ends in EFI_INVALID_PARAMETER.
  if (length != 0) {
    it = vars_.find({std::u16string(name, length), *guid});
    if (it == vars_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  // Counts the terminator: a four-character name needs 10 bytes. If the buffer is too small, name
  // and guid stay as they were, so the call can be repeated.
  const UINTN needed = (it->first.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->first.name.c_str(), needed);
  *guid = it->first.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

void VariableStore::Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  vars_[{name, guid}] = Variable{attributes, std::move(data)};
}

void VariableStore::SetReadFault(const std::u16string &name, const EFI_GUID &guid, EFI_STATUS status) {
  if (status == EFI_SUCCESS)
    readFaults_.erase({name, guid});
  else
    readFaults_[{name, guid}] = status;
}

void VariableStore::Erase(const std::u16string &name, const EFI_GUID &guid) { vars_.erase({name, guid}); }

// The pointer stays valid until the variable is erased; overwriting changes the contents behind
// it.
const Variable *VariableStore::Find(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = vars_.find({name, guid});
  return it == vars_.end() ? nullptr : &it->second;
}

}  // namespace platform
