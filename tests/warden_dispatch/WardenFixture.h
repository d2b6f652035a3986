// A boot with Warden loaded on a DxeBoard: the test sets up flash areas,
// volumes and devices, loads the driver, and then asks it what the firmware
// core and the boot manager would, watching what the platform saw.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/DevicePathBuilder.h"
#include "platform/dxe/DxeBoard.h"

namespace warden_dispatch {

using platform::dxe::DevicePathBytes;
using platform::dxe::FirmwareVolumeModel;
using test_support::DevicePathBuilder;
using test_support::TestGuid;

// What FileAuthentication with an image buffer showed before End-of-DXE.
enum class Seen { Firmware, Deferred, RefusedUnlisted, Other };

inline const char *SeenName(Seen s) {
  switch (s) {
    case Seen::Firmware: return "firmware";
    case Seen::Deferred: return "deferred";
    case Seen::RefusedUnlisted: return "refused-unlisted";
    case Seen::Other: return "other";
  }
  return "?";
}

class WardenTest : public ::testing::Test {
 protected:
  WardenTest() : board(p) {}

  // Flash areas go into the record published at Load (as a HOB unless
  // recordAsTable is set).
  void Area(const EFI_GUID &name, uint64_t base, uint32_t size, bool trusted) {
    record.Add({name, base, size, trusted ? FLASH_AREA_TRUSTED : 0u});
  }

  FirmwareVolumeModel &Volume(const EFI_GUID &name, DevicePathBytes path = {},
                              const FirmwareVolumeModel *parent = nullptr, uint64_t length = 0x1000) {
    FirmwareVolumeModel::Config c;
    c.name = name;
    c.devicePath = path.empty() ? FirmwareVolumeModel::FvPath(name) : std::move(path);
    c.parent = parent;
    c.length = length;
    return board.AddVolume(std::move(c));
  }

  FirmwareVolumeModel &InstalledVolume(const EFI_GUID &name, DevicePathBytes path = {},
                                       const FirmwareVolumeModel *parent = nullptr) {
    FirmwareVolumeModel &v = Volume(name, std::move(path), parent);
    EXPECT_EQ(v.Install(), EFI_SUCCESS);
    return v;
  }

  // Publishes the record, installs the policy (empty deny list unless the
  // test filled it) and the status-code protocol, then loads Warden.
  void Load() {
    if (publishRecord) {
      if (recordAsTable)
        record.PublishAsTable(p);
      else
        record.PublishAsHob(p);
    }
    if (installPolicy) {
      ASSERT_EQ(board.Policy().Install(), EFI_SUCCESS);
    }
    if (installStatusCode) {
      ASSERT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
    }
    platform::LoadedDriver d = board.LoadWarden();
    ASSERT_TRUE(d.started) << d.error;
    ASSERT_EQ(d.entryStatus, EFI_SUCCESS);
  }

  EFI_STATUS Request(const DevicePathBytes &path, bool bootPolicy = false) {
    return board.Security().FileAuthentication(path.data(), image.data(), image.size(), bootPolicy);
  }
  EFI_STATUS Connect(const DevicePathBytes &path) {
    return board.Security().FileAuthentication(path.data(), nullptr, 0, false);
  }
  std::vector<platform::dxe::DeferredImage> List() { return board.Security().ReadDeferredList(); }

  // Before End-of-DXE, what a request for path shows of Warden's decision.
  Seen Classify(const DevicePathBytes &path) {
    size_t before = List().size();
    size_t asked = board.Policy().Calls().size();
    EFI_STATUS status = Request(path);
    bool policyAsked = board.Policy().Calls().size() > asked;
    std::vector<platform::dxe::DeferredImage> after = List();
    if (status == EFI_SUCCESS && policyAsked && after.size() == before) return Seen::Firmware;
    if (status == EFI_ACCESS_DENIED && !policyAsked && after.size() == before + 1 && after.back().path == path)
      return Seen::Deferred;
    if (status == EFI_ACCESS_DENIED && !policyAsked && after.size() == before) return Seen::RefusedUnlisted;
    return Seen::Other;
  }

  bool IsFirmware(const DevicePathBytes &path) { return Classify(path) == Seen::Firmware; }

  void EndOfDxe() { platform::dxe::SignalEndOfDxe(p); }
  void ReadyToBoot() { platform::dxe::SignalReadyToBoot(p); }
  EFI_STATUS ReadyToLock() { return platform::dxe::InstallReadyToLock(p); }

  // Live pool blocks of Warden with this size.
  size_t WardenBlocksOfSize(size_t size) {
    size_t n = 0;
    for (const auto &a : p.Memory().Live())
      if (a.owner == "Warden" && a.size == size) ++n;
    return n;
  }

  static DevicePathBytes FvFilePath(const EFI_GUID &volume, uint32_t file = 900) {
    return DevicePathBuilder().Fv(volume).FvFile(TestGuid(file)).End();
  }

  platform::Platform p;
  platform::dxe::DxeBoard board;
  platform::dxe::FlashAreaRecordBuilder record;
  bool publishRecord = true;
  bool recordAsTable = false;
  bool installPolicy = true;
  bool installStatusCode = true;
  std::vector<uint8_t> image = std::vector<uint8_t>(256, 0xC3);
};

}  // namespace warden_dispatch
