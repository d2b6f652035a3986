// Warden's verification handler called directly, over the stand-in
// signature service, with db/dbx/dbt/AuditMode as each test sets them.
// Images are small PE32+ files whose certificate tables the tests write
// entry by entry; a signature is any byte string the service is told about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/DevicePathBuilder.h"
#include "support/PeImageBuilder.h"
#include "warden/dispatch/Registrations.h"
#include "warden_units/StandInService.h"
#include "warden_units/WardenUnits.h"
#include "warden_verify/ExecutionRecords.h"

namespace warden_units {

using warden_verify::Bytes;
using warden_verify::Record;
using warden_verify::SignatureList;

constexpr uint32_t kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint16_t kPkcsSignedData = 0x0002;
constexpr uint16_t kEfiGuidCertificate = 0x0EF1;

inline Bytes Label(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A WIN_CERTIFICATE as written: dwLength, revision 0x0200 and type, then
// body; padded with zeros to padTo bytes (none when padTo is smaller).
Bytes RawEntry(uint32_t length, uint16_t type, const Bytes &body, size_t padTo = 0);
// A PKCS signed-data entry around the signature, padded to 8.
inline Bytes SignatureEntry(const Bytes &signature) { return test_support::WinCertificate(signature, kPkcsSignedData); }
// A WIN_CERTIFICATE_UEFI_GUID entry of certType around the signature, padded to 8.
Bytes GuidEntry(const EFI_GUID &certType, const Bytes &signature);
// The entries back to back.
Bytes Table(const std::vector<Bytes> &entries);
// A small PE32+ image carrying the table (unsigned without one); fill tells
// images apart.
Bytes ImageWith(const std::optional<Bytes> &table, uint8_t fill = 0x11);

class VerifyUnitTest : public WardenUnitTest {
 protected:
  void SetUp() override {
    WardenUnitTest::SetUp();
    SignatureService = service.Protocol();
  }
  void Db(const std::u16string &name, const Bytes &data) {
    p.Vars().Put(name, gEfiImageSecurityDatabaseGuid, kVariableAttributes, data);
  }
  void Audit(uint8_t mode) { p.Vars().Put(u"AuditMode", gEfiGlobalVariableGuid, kVariableAttributes, {mode}); }
  EFI_STATUS Verify(Bytes &file);
  // Without a device path.
  EFI_STATUS VerifyWithoutPath(Bytes &file);
  std::vector<Record> Records() const;
  const void *CertLocation() const;

  StandInService service{p};
  Bytes path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\EFI\\app.efi").End();
};

}  // namespace warden_units
