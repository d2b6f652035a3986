// Every pool request that one verification makes is failed in turn, each in
// a fresh boot, until a run makes no request that can fail: no such failure
// lets an image run that the undisturbed run refuses, and every block the
// verification allocated is freed again, apart from the tables that outlive
// it (the image execution information table and VERIFIED_CERT_LOCATION).
#include <functional>
#include <ostream>
#include <set>

#include "SecondSignature.h"
#include "SignedImages.h"
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace warden_verify {
namespace {

using fwtest::PrintTo;

using test_support::AuthenticodeDigest;

struct Databases {
  Bytes db;
  Bytes dbx;
};

enum class Image { Unsigned, Signed, SignedTwice };

struct SweepCase {
  const char *name;
  Image image;  // PlainImage, signed by "signer" (sbsign), and also by "revoked" (sbattach)
  std::function<Databases(const Bytes &image)> databases;
  uint8_t auditMode;
  EFI_STATUS undisturbed;  // the answer with no failure
};

Bytes MakeImage(Image kind) {
  if (kind == Image::Unsigned) return PlainImage();
  const Bytes once = SignWith("sbsign", SelfSigned("signer"), PlainImage());
  if (kind == Image::Signed || once.empty()) return once;
  return AddSecondSignature(SelfSigned("revoked"), PlainImage(), once);
}

Bytes Certificate(const char *name) { return SignatureList(gEfiCertX509Guid, {SelfSigned(name).der}); }
Bytes DigestList(const Bytes &image, const std::string &algorithm) {
  const EFI_GUID &type = algorithm == "sha256"   ? gEfiCertSha256Guid
                         : algorithm == "sha384" ? gEfiCertSha384Guid
                                                 : gEfiCertSha512Guid;
  return SignatureList(type, {AuthenticodeDigest(image, algorithm)});
}

// One boot as VerifyTest makes it, with the databases set before the image
// is verified.
struct VerifyBoot {
  VerifyBoot(const SweepCase &c, const Databases &databases) {
    if (!databases.db.empty()) p.Vars().Put(u"db", gEfiImageSecurityDatabaseGuid, kAttributes, databases.db);
    if (!databases.dbx.empty()) p.Vars().Put(u"dbx", gEfiImageSecurityDatabaseGuid, kAttributes, databases.dbx);
    if (c.auditMode) p.Vars().Put(u"AuditMode", gEfiGlobalVariableGuid, kAttributes, {c.auditMode});
    EXPECT_EQ(board.Policy().Install(), EFI_SUCCESS);
    EXPECT_EQ(board.StatusCode().Install(), EFI_SUCCESS);
    EXPECT_EQ(service.Install(), EFI_SUCCESS);
    const platform::LoadedDriver d = board.LoadWarden();
    EXPECT_TRUE(d.started) << d.error;
    EXPECT_EQ(platform::dxe::InstallVerificationTrigger(p), EFI_SUCCESS);
    platform::dxe::SignalEndOfDxe(p);
  }

  // Verifies image with the nth pool request of the call failing (0: none).
  EFI_STATUS Verify(Bytes &image, uint64_t n) {
    before = p.Memory().Requests();
    if (n != 0) p.Memory().FailAllocationNumber(before + n);
    const EFI_STATUS status = board.Security().FileAuthentication(path.data(), image.data(), image.size(), false);
    injected = p.Memory().InjectedFailures() != 0;
    p.Memory().ClearFaults();
    return status;
  }

  // Blocks allocated during the call and still live, but for the tables
  // that are meant to stay.
  std::vector<platform::Allocation> Leaks() {
    const std::set<const void *> kept = {p.FindConfigurationTable(gEfiImageSecurityDatabaseGuid),
                                         p.FindConfigurationTable(kVerifiedCertLocationGuid)};
    std::vector<platform::Allocation> out;
    for (const platform::Allocation &a : p.Memory().Live())
      if (a.number > before && kept.count(a.address) == 0) out.push_back(a);
    return out;
  }

  platform::Platform p;
  platform::dxe::DxeBoard board{p};
  platform::dxe::SignatureServiceModel service{p};
  Bytes path = test_support::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).File(u"\\EFI\\app.efi").End();
  uint64_t before = 0;
  bool injected = false;
};

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, NoFailedAllocationAllowsWhatIsRefusedOrLeaks) {
  const SweepCase &c = GetParam();
  Bytes image = MakeImage(c.image);
  ASSERT_FALSE(image.empty()) << "a signing tool failed";
  const Databases databases = c.databases(image);
  {
    VerifyBoot undisturbed(c, databases);
    ASSERT_EQ(undisturbed.Verify(image, 0), c.undisturbed) << "the case itself";
  }
  uint64_t n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 1000u) << "the verification never ran out of pool requests";
    SCOPED_TRACE("pool request " + std::to_string(n) + " of the verification fails");
    VerifyBoot boot(c, databases);
    const EFI_STATUS status = boot.Verify(image, n);
    if (EFI_ERROR(c.undisturbed)) {
      EXPECT_TRUE(EFI_ERROR(status)) << "an image the undisturbed run refuses was allowed";
    }
    EXPECT_TRUE(status == EFI_SUCCESS || status == EFI_ACCESS_DENIED) << "status " << std::hex << status;
    for (const platform::Allocation &a : boot.Leaks())
      ADD_FAILURE() << "left allocated: " << a.size << " bytes, owner " << a.owner << ", allocation #" << a.number;
    EXPECT_TRUE(boot.p.Memory().Faults().empty());
    if (!boot.injected) {
      EXPECT_EQ(status, c.undisturbed) << "the first run without a failure is the undisturbed one";
      break;
    }
  }
  EXPECT_GT(n, 1u) << "the verification made no pool request at all";
}

Databases SignerInDb(const Bytes &) { return {Certificate("signer"), {}}; }
std::function<Databases(const Bytes &)> SignerInDbDigestInDbx(const std::string &algorithm) {
  return [algorithm](const Bytes &image) { return Databases{Certificate("signer"), DigestList(image, algorithm)}; };
}

INSTANTIATE_TEST_SUITE_P(
    Images, AllocationSweep,
    ::testing::Values(SweepCase{"SignerInDb", Image::Signed, SignerInDb, 0, EFI_SUCCESS},
                      SweepCase{"Stranger", Image::Signed,
                                [](const Bytes &) {
                                  return Databases{Certificate("stranger"), {}};
                                },
                                0, EFI_ACCESS_DENIED},
                      SweepCase{"SignerInDbx", Image::Signed,
                                [](const Bytes &) {
                                  return Databases{Certificate("signer"), Certificate("signer")};
                                },
                                0, EFI_ACCESS_DENIED},
                      SweepCase{"Sha256InDbx", Image::Signed, SignerInDbDigestInDbx("sha256"), 0, EFI_ACCESS_DENIED},
                      SweepCase{"Sha384InDbx", Image::Signed, SignerInDbDigestInDbx("sha384"), 0, EFI_ACCESS_DENIED},
                      SweepCase{"Sha512InDbx", Image::Signed, SignerInDbDigestInDbx("sha512"), 0, EFI_ACCESS_DENIED},
                      // The first signature passes db, the second's signer is revoked.
                      SweepCase{"SecondSignerInDbx", Image::SignedTwice,
                                [](const Bytes &) {
                                  return Databases{Certificate("signer"), Certificate("revoked")};
                                },
                                0, EFI_ACCESS_DENIED},
                      SweepCase{"Unsigned", Image::Unsigned, [](const Bytes &) { return Databases{}; }, 0,
                                EFI_ACCESS_DENIED},
                      SweepCase{"UnsignedDigestInDb", Image::Unsigned,
                                [](const Bytes &image) {
                                  return Databases{DigestList(image, "sha512"), {}};
                                },
                                0, EFI_SUCCESS},
                      // Audit mode hands certificate lists to the driver to free.
                      SweepCase{"AuditedStranger", Image::Signed,
                                [](const Bytes &) {
                                  return Databases{Certificate("stranger"), {}};
                                },
                                1, EFI_SUCCESS}),
    fwtest::CaseName());

}  // namespace
}  // namespace warden_verify
