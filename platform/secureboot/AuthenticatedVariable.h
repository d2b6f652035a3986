// A time-based authenticated variable write (an .auth file) checked the way
// a firmware checks it before SetVariable takes it.
//
// The file is EFI_VARIABLE_AUTHENTICATION_2: an EFI_TIME, then a
// WIN_CERTIFICATE_UEFI_GUID of type PKCS#7 whose dwLength covers its header
// and the signature, then the new data. The signature is a PKCS#7
// SignedData (with or without its ContentInfo wrapper), SHA-256, detached,
// over the variable's name without its terminator, its vendor GUID, the
// attributes of the write, the timestamp, then the data. The attributes are
// not in the file: the caller of SetVariable gives them, so a database
// write is checked as a replacement (NV|BS|RT|time-based, 0x27) and as an
// append (with EFI_VARIABLE_APPEND_WRITE, 0x67), and the one the signature
// covers is what the write is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/secureboot/SecureBootFiles.h"

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform::dxe {

inline constexpr uint32_t kVariableAppendWrite = 0x40;  // EFI_VARIABLE_APPEND_WRITE
inline constexpr uint32_t kAuthenticatedWriteAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                          EFI_VARIABLE_RUNTIME_ACCESS |
                                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The variables whose writes are signed: PK and KEK under the global GUID,
// db, dbx and dbt under EFI_IMAGE_SECURITY_DATABASE_GUID.
enum class SignedVariable { Pk, Kek, Db, Dbx, Dbt };
const char *SignedVariableText(SignedVariable variable);  // "dbx"
const char16_t *SignedVariableName(SignedVariable variable);
const EFI_GUID &SignedVariableGuid(SignedVariable variable);
SignedVariable SignedVariableOf(SecureBootDatabase database);

struct AuthenticatedWrite {
  EFI_TIME timestamp;
  std::vector<uint8_t> signature;  // CertData as the file holds it
  size_t signatureOffset;          // in the file
  SecureBootBytes data;            // the signature lists, checked
  size_t dataOffset;               // in the file
};

// Whether the file begins as an .auth file does (WIN_CERT_TYPE_EFI_GUID,
// revision 0x0200, PKCS#7 certificate type after the time stamp).
bool LooksLikeAuthenticatedWrite(std::span<const uint8_t> content);
// Throws SecureBootFileError (a dwLength that does not fit, malformed lists).
AuthenticatedWrite ReadAuthenticatedWrite(std::span<const uint8_t> content);

// The bytes a firmware hashes for the write.
std::vector<uint8_t> SignedBytes(std::u16string_view name, const EFI_GUID &guid, uint32_t attributes,
                                 const EFI_TIME &timestamp, std::span<const uint8_t> data);

// An X.509 certificate of a PK or KEK file, and where it sits there.
struct KeyCertificate {
  std::vector<uint8_t> der;
  size_t list, entry;
};
// The X.509 certificates of a PK or KEK file (PEM or DER certificates,
// signature lists, an efivarfs variable or an .auth file, unchecked here),
// in order; entries of other types are passed over, as a firmware passes
// them over when it looks for a key that signed a write. Throws
// SecureBootFileError, also for a file that holds no X.509 certificate.
std::vector<KeyCertificate> ReadKeyCertificates(std::span<const uint8_t> content);

struct AuthenticationVerdict {
  bool verified = false;
  std::string reason;                  // why not, in words
  std::optional<uint32_t> attributes;  // the write's, when its signature verifies over them
  std::optional<size_t> anchor;        // the trusted certificate the signer chains to
  std::string signer;                  // the signer certificate's subject ("/CN=..."), "" when unknown
  bool Append() const { return attributes && (*attributes & kVariableAppendWrite) != 0; }
};

// The firmware's check of a write of variable: the timestamp's Pad1,
// Nanosecond, TimeZone, Daylight and Pad2 zero; one PKCS#7 SignedData of
// SHA-256 without content of its own; its signature verifies over
// SignedBytes with 0x27 or 0x67, and its signer chains (through the
// certificates the signature carries) to one of trusted, each tried as the
// only trust anchor, with no validity dates (a firmware has no trusted
// clock) and no key-usage purpose. A refusal says what failed; a signature
// that verifies for another variable, GUID or attributes says which.
AuthenticationVerdict Authenticate(const AuthenticatedWrite &write, SignedVariable variable,
                                   const std::vector<std::vector<uint8_t>> &trusted);

// The same check with nothing trusted: whether the signature verifies with
// the signer's own certificate, and over which attributes. Says nothing of
// who may sign: verified stays false.
AuthenticationVerdict ReadSignedAttributes(const AuthenticatedWrite &write, SignedVariable variable);

}  // namespace platform::dxe
