#include "warden_units/VerifyUnits.h"

#include <cstring>

#include "board/VerifiedCertLocation.h"
#include "warden/verify/VerifyImageHandler.h"

namespace warden_units {

Bytes RawEntry(uint32_t length, uint16_t type, const Bytes &body, size_t padTo) {
  Bytes e(8, 0);
  const uint16_t revision = 0x0200;
  std::memcpy(&e[0], &length, 4);
  std::memcpy(&e[4], &revision, 2);
  std::memcpy(&e[6], &type, 2);
  e.insert(e.end(), body.begin(), body.end());
  if (e.size() < padTo) e.resize(padTo, 0);
  return e;
}

Bytes GuidEntry(const EFI_GUID &certType, const Bytes &signature) {
  Bytes body(sizeof certType);
  std::memcpy(body.data(), &certType, sizeof certType);
  body.insert(body.end(), signature.begin(), signature.end());
  const uint32_t length = static_cast<uint32_t>(8 + body.size());
  return RawEntry(length, kEfiGuidCertificate, body, (length + 7) / 8 * 8);
}

Bytes Table(const std::vector<Bytes> &entries) {
  Bytes out;
  for (const Bytes &e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

Bytes ImageWith(const std::optional<Bytes> &table, uint8_t fill) {
  test_support::PeImageBuilder builder;
  builder.AddSection(0x400, fill).AddSection(0x200, static_cast<uint8_t>(fill + 1));
  if (table) builder.CertificateTable(*table);
  return builder.Build();
}

EFI_STATUS VerifyUnitTest::Verify(Bytes &file) {
  return VerifyImageHandler(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                            file.empty() ? nullptr : file.data(), file.size(), FALSE);
}

EFI_STATUS VerifyUnitTest::VerifyWithoutPath(Bytes &file) {
  return VerifyImageHandler(0, nullptr, file.empty() ? nullptr : file.data(), file.size(), FALSE);
}

std::vector<Record> VerifyUnitTest::Records() const {
  return warden_verify::ReadRecords(p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid));
}

const void *VerifyUnitTest::CertLocation() const { return p.FindConfigurationTable(gVerifiedCertLocationGuid); }

}  // namespace warden_units
