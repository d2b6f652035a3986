// One image through Warden's Secure Boot verification, in a fresh platform
// of its own, reported as the image object fwsim verify prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Output.h"
#include "platform/dxe/SecureBootFiles.h"
#include "platform/dxe/Tpm.h"

namespace fwsim {

// Where the image seems to come from; it decides the device path the
// firmware is handed.
enum class ImageOriginKind { Fixed, Removable, OptionRom, Network, Unknown };
const std::vector<std::string> &OriginKindNames();
ImageOriginKind OriginKindFromName(const std::string &name);

struct VerifySettings {
  platform::dxe::SecureBootVariables variables;
  ImageOriginKind origin = ImageOriginKind::Fixed;
  // Also measure the image, on a fresh TPM of this kind.
  std::optional<platform::dxe::TpmChoice> measure;
};

// {"file","status","allowed","reason","digests","signatures","records"} and,
// when measured, "measurement": {"tpm","fallback_reason","events":[...],"pcr4":{"sha256","sha384"}};
// name is what the device path's file node carries.
Json VerifyImage(const VerifySettings &settings, const std::string &file, const std::string &name,
                 const std::vector<uint8_t> &content);

}  // namespace fwsim
