// Warden loaded with the verification trigger installed, the OpenSSL
// signature service, and db/dbx/dbt/AuditMode/SecureBoot as the test sets
// them; requests are made after End-of-DXE, so only the verification decides.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "board/VerifiedCertLocation.h"
#include "uefi/ImageAuthentication.h"
}
#include "ExecutionRecords.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/secureboot/SignatureService.h"
#include "support/DevicePathBuilder.h"
#include "support/PeImageBuilder.h"

namespace warden_verify {

constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Written out, apart from the shared header, so a typo there shows.
const EFI_GUID kVerifiedCertLocationGuid = {
    0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};

class VerifyTest : public ::testing::Test {
 protected:
  VerifyTest() : board(p), service(p) {}

  void Load(bool installService = true) {
    ASSERT_EQ(board.Policy().Install(), EFI_SUCCESS);
    ASSERT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
    if (installService) {
      ASSERT_EQ(service.Install(), EFI_SUCCESS);
    }
    platform::LoadedDriver d = board.LoadWarden();
    ASSERT_TRUE(d.started) << d.error;
    ASSERT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
    platform::dxe::SignalEndOfDxe(p);
  }
  void Db(const std::u16string &name, const Bytes &data) {
    p.Vars().Put(name, gEfiImageSecurityDatabaseGuid, kAttributes, data);
  }
  void Global(const std::u16string &name, uint8_t value) {
    p.Vars().Put(name, gEfiGlobalVariableGuid, kAttributes, {value});
  }
  EFI_STATUS Verify(Bytes &file) {
    return board.Security().FileAuthentication(path.data(), file.empty() ? nullptr : file.data(), file.size(), false);
  }

  std::vector<Record> Records() const { return ReadRecords(p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid)); }

  platform::Platform p;
  platform::dxe::DxeBoard board;
  platform::dxe::SignatureServiceModel service;
  Bytes path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\EFI\\app.efi").End();
};

// A small valid unsigned image; sections fill their file-aligned space, so
// every signing tool hashes the same bytes.
inline Bytes PlainImage() {
  return test_support::PeImageBuilder().AddSection(0x400, 0x11).AddSection(0x200, 0x22).Build();
}

}  // namespace warden_verify
