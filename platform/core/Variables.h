// UEFI variable store: name + vendor GUID -> attributes and data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "uefi/Base.h"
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
  // GetVariable semantics: EFI_BUFFER_TOO_SMALL with the needed size.
  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID &guid, uint32_t *attributes, UINTN *size, void *data);
  // SetVariable semantics: size 0 deletes.
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID &guid, uint32_t attributes, UINTN size, const void *data);
  // Host-side helpers.
  void Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  const Variable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  const std::map<VariableKey, Variable> &All() const { return vars_; }
  // Every GetVariable name asked for, in order.
  const std::vector<std::u16string> &Reads() const { return reads_; }

 private:
  std::map<VariableKey, Variable> vars_;
  std::vector<std::u16string> reads_;
};

}  // namespace platform
