// A measured start of an application from a GPT disk, with every pool
// request of the call failed in turn (each in a fresh boot) until a run makes
// none that can fail: nothing crashes, nothing the call allocated stays
// allocated, and PCRs 4 and 5 are either untouched or hold exactly what the
// undisturbed run put there. With verification registered, an image that a
// failure made the verification refuse is not measured at all.
#include <ostream>
#include <set>

#include "platform/dxe/PlatformProtocols.h"
#include "platform/secureboot/SignatureService.h"
#include "support/CaseName.h"
#include "warden_measure/MeasureFixture.h"
#include "warden_verify/VerifyFixture.h"

namespace warden_measure {
namespace {

using fwtest::PrintTo;

using warden_verify::kAttributes;

struct SweepCase {
  const char *name;
  bool verified;  // the verification trigger arrives; the image's SHA-256 digest is in db
};

Bytes DigestInDb(const Bytes &image) {
  return warden_verify::SignatureList(gEfiCertSha256Guid, {test_support::AuthenticodeDigest(image, "sha256")});
}

bool Same(const platform::dxe::PcrValue &a, const platform::dxe::PcrValue &b) {
  return a.sha256 == b.sha256 && a.sha384 == b.sha384;
}

struct PcrPair {
  platform::dxe::PcrValue four, five;
};

struct MeasuredBoot {
  MeasuredBoot(const SweepCase &c, const DevicePathBytes &diskPath, const std::string &diskFile, const Bytes &image) {
    disk = std::make_unique<platform::dxe::GptDiskModel>(
        p, platform::dxe::GptDiskModel::Config{diskPath, diskFile, 512, false});
    EXPECT_EQ(disk->Install(), EFI_SUCCESS) << disk->Error();
    EXPECT_EQ(service.Install(), EFI_SUCCESS);
    EXPECT_EQ(tcg.Install(), EFI_SUCCESS);
    EXPECT_EQ(board.Policy().Install(), EFI_SUCCESS);
    EXPECT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
    if (c.verified) {
      p.Vars().Put(u"db", gEfiImageSecurityDatabaseGuid, kAttributes, DigestInDb(image));
      EXPECT_EQ(signatures.Install(), EFI_SUCCESS);
    }
    const platform::LoadedDriver d = board.LoadWarden();
    EXPECT_TRUE(d.started) << d.error;
    if (c.verified) {
      EXPECT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
    }
    platform::dxe::SignalEndOfDxe(p);
  }

  EFI_STATUS Start(const DevicePathBytes &path, Bytes &image, uint64_t n) {
    before = p.Memory().Requests();
    if (n != 0) p.Memory().FailAllocationNumber(before + n);
    const EFI_STATUS status = board.Security().FileAuthentication(path.data(), image.data(), image.size(), false);
    injected = p.Memory().InjectedFailures() != 0;
    p.Memory().ClearFaults();
    return status;
  }

  PcrPair Pcrs() {
    PcrPair out;
    EXPECT_TRUE(tpm->Read(4, &out.four)) << tpm->Error();
    EXPECT_TRUE(tpm->Read(5, &out.five)) << tpm->Error();
    return out;
  }

  std::vector<platform::Allocation> Leaks() {
    const std::set<const void *> kept = {p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid)};
    std::vector<platform::Allocation> out;
    for (const platform::Allocation &a : p.Memory().Live())
      if (a.number > before && kept.count(a.address) == 0) out.push_back(a);
    return out;
  }

  platform::Platform p;
  platform::dxe::DxeBoard board{p};
  std::unique_ptr<platform::dxe::Tpm> tpm = platform::dxe::MakeModelTpm();
  platform::dxe::MeasurementServiceModel service{p, *tpm};
  platform::dxe::TcgProtocolModel tcg{p};
  platform::dxe::SignatureServiceModel signatures{p};
  std::unique_ptr<platform::dxe::GptDiskModel> disk;
  uint64_t before = 0;
  bool injected = false;
};

// The fixture's disk and image paths; its boot is not used, since each run
// here boots a platform of its own (one platform is alive at a time).
struct Paths : MeasureTest {
  using MeasureTest::SataDisk;
  using MeasureTest::SataFile;
};

class MeasureSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
  }
  fwtest::TempDir scratch{"measure-sweep"};
  Bytes image = Application();
};

TEST_P(MeasureSweep, NoFailedAllocationCrashesLeaksOrExtendsAWrongValue) {
  const SweepCase &c = GetParam();
  const std::string diskFile = MakeGptImage(scratch.path);
  ASSERT_FALSE(diskFile.empty()) << "sfdisk failed";

  PcrPair initial, measured;
  {
    MeasuredBoot undisturbed(c, Paths::SataDisk(), diskFile, image);
    initial = undisturbed.Pcrs();
    ASSERT_EQ(undisturbed.Start(Paths::SataFile(), image, 0), EFI_SUCCESS);
    measured = undisturbed.Pcrs();
    ASSERT_EQ(undisturbed.service.Measurements().size(), 2u) << "the partition table and the image";
    ASSERT_FALSE(Same(measured.four, initial.four));
    ASSERT_FALSE(Same(measured.five, initial.five));
  }
  uint64_t n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 1000u) << "the start never ran out of pool requests";
    SCOPED_TRACE("pool request " + std::to_string(n) + " of the start fails");
    MeasuredBoot boot(c, Paths::SataDisk(), diskFile, image);
    const EFI_STATUS status = boot.Start(Paths::SataFile(), image, n);
    const PcrPair now = boot.Pcrs();
    const bool fourUntouched = Same(now.four, initial.four), fourMeasured = Same(now.four, measured.four);
    const bool fiveUntouched = Same(now.five, initial.five), fiveMeasured = Same(now.five, measured.five);
    EXPECT_TRUE(fourUntouched || fourMeasured) << "PCR 4 holds a value the image does not give";
    EXPECT_TRUE(fiveUntouched || fiveMeasured) << "PCR 5 holds a value the disk does not give";
    if (EFI_ERROR(status)) {
      EXPECT_TRUE(fourUntouched && fiveUntouched) << "a refused image was measured";
    } else {
      EXPECT_TRUE(fourMeasured) << "an image that runs is measured, with or without its path";
    }
    for (const platform::Allocation &a : boot.Leaks())
      ADD_FAILURE() << "left allocated: " << a.size << " bytes, owner " << a.owner << ", allocation #" << a.number;
    EXPECT_TRUE(boot.p.Memory().Faults().empty());
    if (!boot.injected) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_TRUE(fourMeasured && fiveMeasured) << "the first run without a failure is the undisturbed one";
      break;
    }
  }
  EXPECT_GT(n, 1u) << "the start made no pool request at all";
}

INSTANTIATE_TEST_SUITE_P(Boots, MeasureSweep,
                         ::testing::Values(SweepCase{"MeasuredOnly", false}, SweepCase{"VerifiedThenMeasured", true}),
                         fwtest::CaseName());

}  // namespace
}  // namespace warden_measure
