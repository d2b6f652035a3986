// UEFI variable store: name + vendor GUID -> attributes and data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

struct VariableKey {
  std::u16string name;
  EFI_GUID guid;
  bool operator<(const VariableKey &o) const;
};

struct Variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  // The attribute bits a driver may set; authenticated writes are not modelled.
  static constexpr uint32_t kSettableAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  // GetVariable semantics: EFI_BUFFER_TOO_SMALL with the needed size,
  // EFI_NOT_FOUND, EFI_INVALID_PARAMETER for a NULL name or size, or a NULL
  // data buffer that would have to receive data.
  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID &guid, uint32_t *attributes, UINTN *size, void *data);
  // SetVariable semantics: size 0 (or attributes 0) deletes; an existing
  // variable keeps its attributes (a different set is EFI_INVALID_PARAMETER).
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID &guid, uint32_t attributes, UINTN size, const void *data);
  // GetNextVariableName semantics (sizes in bytes, NUL included).
  EFI_STATUS GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const;
  // Host-side helpers.
  void Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  void Erase(const std::u16string &name, const EFI_GUID &guid);
  const Variable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  const std::map<VariableKey, Variable> &All() const { return vars_; }
  // GetVariable of name/guid answers status (an unreadable variable) until
  // cleared with EFI_SUCCESS; the variable itself stays as it is.
  void SetReadFault(const std::u16string &name, const EFI_GUID &guid, EFI_STATUS status);
  // Every GetVariable name asked for, in order (found or not).
  const std::vector<std::u16string> &Reads() const { return reads_; }
  // Every SetVariable name that changed the store, in order.
  const std::vector<std::u16string> &Writes() const { return writes_; }

 private:
  std::map<VariableKey, Variable> vars_;
  std::map<VariableKey, EFI_STATUS> readFaults_;
  std::vector<std::u16string> reads_;
  std::vector<std::u16string> writes_;
};

}  // namespace platform
