// One image through Warden's Secure Boot verification, in a fresh platform
// of its own (Warden with the module state it has at load), reported as the
// image object fwsim verify prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Output.h"
#include "ReferenceReading.h"
#include "platform/core/ResidentImage.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "platform/secureboot/SignatureService.h"
#include "platform/measure/Tpm.h"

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
  // Warden held resident and started afresh for every image; null: every
  // image loads a fresh copy (the .efi build).
  platform::ResidentImage *warden = nullptr;
};

// Why the firmware answered status for one image, read from the image, the
// databases and the signature service's log of its verification: the
// Authenticode digests, each signature with its signer, verdict and the
// database entry that decided, and the reason in words. revoked: dbx holds
// a signer or a digest of it.
struct VerdictExplanation {
  Json digests, signatures;
  std::string reason;
  bool revoked = false;
};
VerdictExplanation ExplainVerdict(const platform::dxe::SecureBootVariables &variables, bool secureBoot, bool audit,
                                  const std::vector<uint8_t> &content,
                                  const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                                  EFI_STATUS status);
// The same with the host's reading of content already made.
VerdictExplanation ExplainVerdict(const platform::dxe::SecureBootVariables &variables, bool secureBoot, bool audit,
                                  const std::vector<uint8_t> &content, const ReferenceReading &reference,
                                  const std::vector<platform::dxe::SignatureServiceModel::Operation> &operations,
                                  EFI_STATUS status);

// {"file","status","allowed","revoked","reason","digests","signatures","records"} and,
// when measured, "measurement": {"tpm","fallback_reason","events":[...],"image_measured","notes",
// "pcr4":{"sha256","sha384"},"pcr7":{...}} (the image measured after ready-to-boot, as a boot option is);
// name is what the device path's file node carries.
Json VerifyImage(const VerifySettings &settings, const std::string &file, const std::string &name,
                 const std::vector<uint8_t> &content);

}  // namespace fwsim
