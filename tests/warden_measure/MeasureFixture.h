// A boot with Warden, the measurement service (on the built-in PCR bank
// unless a test brings another TPM), the PCD and TCG settings and GPT disks
// made from disk-image files by sfdisk.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/dxe/GptDisk.h"
#include "platform/measure/MeasurementService.h"
#include "platform/measure/MeasurementSettings.h"
#include "platform/measure/Tpm.h"
#include "support/FindTool.h"
#include "support/PeImageBuilder.h"
#include "support/TempDir.h"
#include "warden_dispatch/WardenFixture.h"

namespace warden_measure {

using platform::dxe::DevicePathBytes;
using Bytes = std::vector<uint8_t>;
using test_support::DevicePathBuilder;

using fwtest::HaveTool;

// A 4 MiB disk image with two GPT partitions written by sfdisk.
inline std::string MakeGptImage(const std::string &dir, const std::string &name = "disk.img") {
  const std::string file = dir + "/" + name;
  { std::ofstream create(file, std::ios::binary); }
  std::filesystem::resize_file(file, 4u << 20);
  const std::string script =
      "label: gpt\\nunit: sectors\\nstart=2048, size=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
      "start=4096, size=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n";
  const std::string sfdisk = fwtest::FindTool("sfdisk").value_or("sfdisk").string();
  const std::string command = "printf '" + script + "' | " + sfdisk + " -q " + file + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? file : "";
}

inline Bytes WithSubsystem(Bytes image, uint16_t subsystem) {
  // PeImageBuilder puts the PE signature at 0x80; Subsystem is 68 bytes into the optional header.
  image[0x80 + 24 + 68] = static_cast<uint8_t>(subsystem);
  image[0x80 + 24 + 69] = static_cast<uint8_t>(subsystem >> 8);
  return image;
}
inline Bytes Application() {
  return WithSubsystem(test_support::PeImageBuilder().AddSection(0x400, 0x11).AddSection(0x200, 0x22).Build(), 10);
}

inline const EFI_GUID kDiskSignature = test_support::TestGuid(77);

class MeasureTest : public warden_dispatch::WardenTest {
 protected:
  MeasureTest() : tpm(platform::dxe::MakeModelTpm()), service(p, *tpm), pcd(p), tcg(p) { image = Application(); }

  // Installs what the flags ask for, loads Warden and ends DXE, so outside
  // images are no longer deferred.
  void Boot() {
    if (installService) {
      ASSERT_EQ(service.Install(), EFI_SUCCESS);
    }
    if (pcdSetting) {
      pcd.SetBool(PCD_TOKEN_MEASURE_GPT, *pcdSetting);
      ASSERT_EQ(pcd.Install(), EFI_SUCCESS);
    }
    if (installTcg) {
      ASSERT_EQ(tcg.Install(), EFI_SUCCESS);
    }
    Load();
    EndOfDxe();
  }

  // A disk at diskPath backed by a fresh sfdisk image.
  platform::dxe::GptDiskModel &Disk(const DevicePathBytes &diskPath, const std::string &file = "") {
    const std::string imageFile =
        file.empty() ? MakeGptImage(scratch.path, "disk" + std::to_string(disks.size())) : file;
    EXPECT_FALSE(imageFile.empty()) << "sfdisk failed";
    disks.push_back(std::make_unique<platform::dxe::GptDiskModel>(
        p, platform::dxe::GptDiskModel::Config{diskPath, imageFile, 512, false}));
    EXPECT_EQ(disks.back()->Install(), EFI_SUCCESS) << disks.back()->Error();
    return *disks.back();
  }

  static DevicePathBytes SataDisk() { return DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End(); }
  static DevicePathBytes SataFile() {
    return DevicePathBuilder()
        .PciRoot(0)
        .Pci(0x1F, 2)
        .Sata(0, 0xFFFF, 0)
        .HardDriveGpt(1, 2048, 2048, kDiskSignature)
        .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
        .End();
  }

  size_t WardenBlocks() {
    size_t n = 0;
    for (const auto &a : p.Memory().Live())
      if (a.owner == "Warden") ++n;
    return n;
  }

  void SetUp() override {
    if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
  }

  fwtest::TempDir scratch{"measure-test"};
  std::unique_ptr<platform::dxe::Tpm> tpm;
  platform::dxe::MeasurementServiceModel service;
  platform::dxe::PcdModel pcd;
  platform::dxe::TcgProtocolModel tcg;
  std::vector<std::unique_ptr<platform::dxe::GptDiskModel>> disks;
  bool installService = true;
  bool installTcg = true;
  std::optional<bool> pcdSetting;
};

}  // namespace warden_measure
