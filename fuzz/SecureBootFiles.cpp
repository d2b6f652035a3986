// The Secure Boot file reader (ReadDatabaseFile, ReadModeFile) over fuzzed
// file content: a file is taken whole or refused with an offset within it,
// never half-loaded. What it takes is well-formed signature lists the
// firmware's walk uses up, and loading them into a variable store puts
// exactly those bytes there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/SignatureList.h"
#include "platform/core/Variables.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "support/Check.h"

namespace {

namespace dxe = platform::dxe;

void CheckLists(const dxe::SecureBootBytes &lists) {
  try {
    FUZZ_CHECK(!dxe::ParseSignatureLists(lists).empty() || lists.empty(), "lists taken that hold no list");
  } catch (const dxe::SecureBootFileError &e) {
    FUZZ_CHECK(false, "lists taken that the check refuses: " + e.Reason());
  }
  SIGNATURE_LIST_WALK walk;
  SignatureListWalkInit(&walk, lists.data(), lists.size());
  const EFI_SIGNATURE_LIST *list = nullptr;
  size_t used = 0;
  while (SignatureListWalkNext(&walk, &list)) used += list->SignatureListSize;
  FUZZ_CHECK(used == lists.size(), "the firmware's walk stops early in what was taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> content(data, size);
  try {
    const dxe::DatabaseFile file = dxe::ReadDatabaseFile(content);
    fuzz::Trace("kind %s, %zu bytes of lists\n", dxe::DatabaseFileKindName(file.kind), file.lists.size());
    FUZZ_CHECK(file.attributes.has_value() == (file.kind == dxe::DatabaseFileKind::Efivarfs),
               "attributes of another kind");
    CheckLists(file.lists);
    dxe::SecureBootVariables variables;
    variables.AddFile(dxe::SecureBootDatabase::Dbx, content);
    variables.AddFile(dxe::SecureBootDatabase::Dbx, content);
    dxe::SecureBootBytes twice = file.lists;
    twice.insert(twice.end(), file.lists.begin(), file.lists.end());
    FUZZ_CHECK(variables.Data(dxe::SecureBootDatabase::Dbx) == twice, "two files of one database are not appended");
  } catch (const dxe::SecureBootFileError &e) {
    FUZZ_CHECK(e.Offset() <= size, "a refusal past the file: " + std::to_string(e.Offset()));
    FUZZ_CHECK(!e.Reason().empty(), "a refusal without a reason");
  }
  try {
    const uint8_t mode = dxe::ReadModeFile(content);
    FUZZ_CHECK(size == 1 || size == 5, "a mode taken from a file of " + std::to_string(size) + " bytes");
    FUZZ_CHECK(mode == data[size - 1], "the mode is not the file's last byte");
  } catch (const dxe::SecureBootFileError &e) {
    FUZZ_CHECK(e.Offset() <= size, "a mode refusal past the file");
  }
  return 0;
}
