// The Secure Boot variables of a platform, loaded from the files people
// have: db, dbx and dbt (EFI_IMAGE_SECURITY_DATABASE_GUID) and AuditMode and
// SecureBoot (the global GUID).
//
// A database file is recognised from its content:
//   - PEM certificates ("-----BEGIN CERTIFICATE-----"), each wrapped into an
//     X.509 signature list of its own;
//   - a DER certificate, wrapped likewise;
//   - an .auth file: EFI_VARIABLE_AUTHENTICATION_2 (time stamp, then a
//     WIN_CERTIFICATE_UEFI_GUID of type PKCS#7 whose dwLength covers it),
//     then signature lists (none: an empty update); only the lists are
//     taken here, the signature is AuthenticatedVariable.h's to check;
//   - an efivarfs file: 4 bytes of attributes, then signature lists;
//   - otherwise signature lists as efitools writes them (one or many).
// A file is taken whole or refused with the offset and the reason: every
// list must lie in the file (as the firmware's walk bounds it) and, stricter
// than the walk, hold only whole entries of the size its type fixes, with
// X.509 entries that are DER certificates and nothing after the last list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace platform {
class VariableStore;
}

namespace platform::dxe {

using SecureBootBytes = std::vector<uint8_t>;

// A refusal: where in the file (a byte offset) and why.
class SecureBootFileError : public std::runtime_error {
 public:
  SecureBootFileError(size_t offset, const std::string &reason);
  size_t Offset() const { return offset_; }
  const std::string &Reason() const { return reason_; }

 private:
  size_t offset_;
  std::string reason_;
};

enum class DatabaseFileKind { SignatureLists, Authenticated, Efivarfs, DerCertificate, PemCertificate };
const char *DatabaseFileKindName(DatabaseFileKind kind);

// One signature list as the checked data holds it.
struct SignatureListView {
  size_t offset;  // of the list header, from the start of the data
  EFI_GUID type;
  uint32_t headerSize;
  uint32_t signatureSize;
  std::vector<size_t> entries;  // offsets of the entries (owner GUID first)
};

// The lists of data, or a SecureBootFileError at the first fault; offsets
// are reported from base (where data starts in its file).
std::vector<SignatureListView> ParseSignatureLists(std::span<const uint8_t> data, size_t base = 0);

struct DatabaseFile {
  DatabaseFileKind kind;
  SecureBootBytes lists;               // the variable's data, checked
  std::optional<uint32_t> attributes;  // an efivarfs file's
};

// Throws SecureBootFileError.
DatabaseFile ReadDatabaseFile(std::span<const uint8_t> content);

// A one-byte global variable (AuditMode, SecureBoot) from a file: the byte
// alone or an efivarfs file (attributes, then the byte).
uint8_t ReadModeFile(std::span<const uint8_t> content);

enum class SecureBootDatabase { Db, Dbx, Dbt };
const char16_t *DatabaseVariableName(SecureBootDatabase database);

// What a platform's variable store receives.
class SecureBootVariables {
 public:
  // Appends the file's lists to the database, in order (throws SecureBootFileError).
  void AddFile(SecureBootDatabase database, std::span<const uint8_t> content);
  void AddLists(SecureBootDatabase database, const SecureBootBytes &lists);
  // The database's whole value; no lists leave the variable absent, as a
  // write of no data deletes it.
  void SetLists(SecureBootDatabase database, const SecureBootBytes &lists);
  void SetAuditMode(uint8_t value) { auditMode_ = value; }
  void SetSecureBoot(uint8_t value) { secureBoot_ = value; }
  const SecureBootBytes &Data(SecureBootDatabase database) const;

  // Puts every variable given; a database given nothing stays absent.
  void Install(VariableStore &store) const;

 private:
  SecureBootBytes db_, dbx_, dbt_;
  bool have_[3] = {false, false, false};
  std::optional<uint8_t> auditMode_, secureBoot_;
};

}  // namespace platform::dxe
