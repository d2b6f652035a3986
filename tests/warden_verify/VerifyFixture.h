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
#include "platform/dxe/DxeBoard.h"
#include "platform/secureboot/SignatureService.h"
#include "support/DevicePathBuilder.h"
#include "support/PeImageBuilder.h"

namespace warden_verify {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Written out, apart from the shared header, so a typo there shows.
const EFI_GUID kVerifiedCertLocationGuid = {0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};

// A signature list of entries of one type (owner GUIDs zero).
inline Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &entries) {
  const uint32_t entrySize = entries.empty() ? 16 : static_cast<uint32_t>(16 + entries[0].size());
  Bytes out(28, 0);
  std::memcpy(out.data(), &type, 16);
  const uint32_t listSize = 28 + entrySize * static_cast<uint32_t>(entries.size());
  std::memcpy(&out[16], &listSize, 4);
  std::memcpy(&out[24], &entrySize, 4);
  for (const Bytes &e : entries) {
    out.insert(out.end(), 16, 0);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

struct Record {
  uint32_t action;
  std::u16string name;
  Bytes path;
  Bytes signature;  // the whole signature list, empty when none
};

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

  std::vector<Record> Records() const {
    std::vector<Record> out;
    const auto *t = static_cast<const uint8_t *>(p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid));
    if (t == nullptr) return out;
    uint64_t count;
    std::memcpy(&count, t, 8);
    size_t at = 8;
    for (uint64_t i = 0; i < count; ++i) {
      Record r;
      uint32_t size;
      std::memcpy(&r.action, t + at, 4);
      std::memcpy(&size, t + at + 4, 4);
      size_t c = at + 8;
      for (char16_t ch; std::memcpy(&ch, t + c, 2), c += 2, ch != 0;) r.name.push_back(ch);
      size_t pathEnd = c;
      while (true) {
        const uint16_t len = static_cast<uint16_t>(t[pathEnd + 2] | t[pathEnd + 3] << 8);
        const bool end = t[pathEnd] == 0x7F && t[pathEnd + 1] == 0xFF;
        pathEnd += len;
        if (end) break;
      }
      r.path.assign(t + c, t + pathEnd);
      r.signature.assign(t + pathEnd, t + at + size);
      out.push_back(std::move(r));
      at += size;
    }
    return out;
  }
  static Bytes ListData(const Record &r) { return r.signature.size() > 44 ? Bytes(r.signature.begin() + 44, r.signature.end()) : Bytes{}; }
  static EFI_GUID ListType(const Record &r) {
    EFI_GUID g{};
    if (r.signature.size() >= 16) std::memcpy(&g, r.signature.data(), 16);
    return g;
  }

  platform::Platform p;
  platform::dxe::DxeBoard board;
  platform::dxe::SignatureServiceModel service;
  Bytes path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\EFI\\app.efi").End();
};

// A small valid unsigned image; sections fill their file-aligned space, so
// every signing tool hashes the same bytes.
inline Bytes PlainImage() { return test_support::PeImageBuilder().AddSection(0x400, 0x11).AddSection(0x200, 0x22).Build(); }

}  // namespace warden_verify
