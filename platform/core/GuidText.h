// GUIDs as text ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C") and the names of the
// protocols and tables this project knows, for people reading tool output.
#pragma once

#include <optional>
#include <string>

extern "C" {
#include "uefi/Base.h"
}

namespace platform {

std::string GuidToText(const EFI_GUID &guid);
std::optional<EFI_GUID> GuidFromText(const std::string &text);
// A known name ("FLASH_UPDATE_PROTOCOL") or the GUID text.
std::string GuidName(const EFI_GUID &guid);

}  // namespace platform
