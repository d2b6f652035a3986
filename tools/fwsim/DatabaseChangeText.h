// A signature database entry, and what a write changed in a database, as
// people and scripts read them.
#pragma once

#include <ostream>
#include <string>

#include "Output.h"
#include "platform/secureboot/SignatureDatabaseMerge.h"

namespace fwsim {

// "SHA-256 hash HEX", "certificate \"/CN=x\"", "certificate SHA-256 hash HEX
// (revoked from T)" or "EFI_CERT_..._GUID entry of N bytes".
std::string EntryText(const platform::dxe::DatabaseEntry &entry);
// {"list","entry","signature_type","owner","entry_text"}
Json EntryJson(const platform::dxe::DatabaseEntry &entry);

// {"write": "append"|"replace", "added": [...], "already_present": [...], "removed": [...]}
Json ChangeJson(const platform::dxe::DatabaseChange &change, bool append);
// The change, indented, naming database ("dbx") for the entries' places.
void PrintChange(std::ostream &out, const platform::dxe::DatabaseChange &change, const std::string &database,
                 bool append);

}  // namespace fwsim
