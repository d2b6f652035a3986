// The image execution information table (EFI_IMAGE_SECURITY_DATABASE_GUID
// configuration table) as a person reads it: each record's action, image
// name and the signature list it carries. The walk trusts no size: a record
// that does not fit ends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}
#include "Output.h"

namespace fwsim {

struct ExecutionRecord {
  uint32_t action;
  std::string name;  // UTF-8
  std::optional<EFI_GUID> signatureType;
  std::vector<uint8_t> signatureData;  // of the list's first entry
};

// table: the configuration table's address; limit bounds the walk.
std::vector<ExecutionRecord> ReadExecutionInfoTable(const void *table, size_t limit = 1u << 24);

// "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED", with "|EFI_IMAGE_EXECUTION_INITIALIZED" when set.
std::string ExecutionActionName(uint32_t action);

// {"action","name","signature_type"} and "signature" (hex, at most 64 bytes) when the list has an entry.
Json ExecutionRecordJson(const ExecutionRecord &record);

// "EFI_CERT_SHA256_GUID" and the like, or the GUID text.
std::string SignatureTypeName(const EFI_GUID &type);

}  // namespace fwsim
