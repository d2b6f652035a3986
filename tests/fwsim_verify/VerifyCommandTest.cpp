// fwsim verify's command line, exit codes, inputs that are not images, and
// directories searched for images, reported in input order.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

extern "C" {
#include "uefi/ImageAuthentication.h"
}
#include "VerifyFixture.h"
#include "support/CaseName.h"

namespace fwsim_verify {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  int exitCode;
};

class VerifyUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(VerifyUsage, ExitsWithTheDocumentedCodeAndOneErrorObject) {
  std::vector<std::string> args = {"verify", "--json"};
  for (const std::string &a : GetParam().args)
    args.push_back(a == "IMAGE"    ? WriteFile("usage.efi", PlainImage())
                   : a == "BROKEN" ? WriteFile("broken.esl", Bytes(30, 1))
                                   : a);
  const fwtest::FwsimRun run = fwtest::RunFwsim(args);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  const nlohmann::json j = run.Json();
  ASSERT_TRUE(j.contains("error")) << run.out;
  EXPECT_EQ(j["error"]["exit_code"], GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Rows, VerifyUsage,
                         ::testing::Values(UsageCase{"NoFile", {}, 2},
                                           UsageCase{"UnknownOption", {"--nope", "IMAGE"}, 2},
                                           UsageCase{"BadSecureBoot", {"--secure-boot", "maybe", "IMAGE"}, 2},
                                           UsageCase{"BadOrigin", {"--origin", "moon", "IMAGE"}, 2},
                                           UsageCase{"BadJobs", {"-j", "0", "IMAGE"}, 2},
                                           UsageCase{"DbWithoutItsFile", {"IMAGE", "--db"}, 2},
                                           UsageCase{"MissingDb", {"--db", "/nonexistent/db.esl", "IMAGE"}, 3},
                                           UsageCase{"MalformedDbx", {"--dbx", "BROKEN", "IMAGE"}, 3},
                                           UsageCase{"MissingImage", {"/nonexistent/a.efi"}, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VerifyCommand, AMalformedDatabaseIsNamedWithTheOffset) {
  const std::string broken = WriteFile("offset.esl", Bytes(30, 1));
  const fwtest::FwsimRun run = fwtest::RunFwsim({"verify", "--json", "--db", broken, WriteFile("o.efi", PlainImage())});
  const std::string message = run.Json()["error"]["message"];
  EXPECT_NE(message.find(broken), std::string::npos) << message;
  EXPECT_NE(message.find("offset 0x10"), std::string::npos) << message;
}

// Files no firmware should run, and none that crash the tool.
struct BadImage {
  const char *name;
  std::function<Bytes()> make;
  const char *reason;
};

class NotAnImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(NotAnImage, IsRefusedWithTheReason) {
  const std::string file = WriteFile(std::string(GetParam().name) + ".efi", GetParam().make());
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, file});
  ASSERT_EQ(v.run.exitCode, 1) << v.run.out << v.run.err;
  EXPECT_EQ(v.Image()["status"], "EFI_ACCESS_DENIED");
  EXPECT_NE(v.Image()["reason"].get<std::string>().find(GetParam().reason), std::string::npos) << v.Image()["reason"];
}

Bytes SignedPlain() {
  const std::string in = WriteFile("signed-plain.efi", PlainImage());
  return ReadFile(SignWith("sbsign", SelfSigned("signer"), in));
}

INSTANTIATE_TEST_SUITE_P(Rows, NotAnImage,
                         ::testing::Values(BadImage{"Text", [] { return Bytes(100, 'x'); }, "not a PE image"},
                                           BadImage{"MzOnly",
                                                    [] {
                                                      return Bytes{'M', 'Z'};
                                                    },
                                                    "not a PE image"},
                                           BadImage{"TruncatedHeaders",
                                                    [] {
                                                      Bytes b = PlainImage();
                                                      b.resize(0x100);
                                                      return b;
                                                    },
                                                    "not a PE image"},
                                           BadImage{"TruncatedSigned",
                                                    [] {
                                                      Bytes b = SignedPlain();
                                                      b.resize(b.size() - 100);
                                                      return b;
                                                    },
                                                    "not a PE image"},
                                           BadImage{"CorruptedSigned",
                                                    [] {
                                                      Bytes b = SignedPlain();
                                                      b[0x450] ^= 1;
                                                      return b;
                                                    },
                                                    "the image was modified after signing"},
                                           BadImage{"Unsigned", [] { return PlainImage(); }, "unsigned"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Inputs the tool refuses before the firmware sees anything (exit 3), each
// named: a database or EFI file that is a directory, empty, endless or too
// long, and a directory without an EFI file in it.
struct InputCase {
  const char *name;
  std::vector<std::string> args;     // IMAGE: a valid image; DIR, EMPTY, NOEFI, LONG: made by the test
  std::vector<std::string> message;  // fragments of the refusal; DIR etc. stand for their paths
};

class VerifyInput : public ::testing::TestWithParam<InputCase> {
 protected:
  std::map<std::string, std::string> Made() {
    const fs::path dir = Path("input-dir");
    fs::create_directories(dir);
    const fs::path noEfi = Path("no-efi");
    fs::create_directories(noEfi / "EFI" / "BOOT");
    WriteFile("no-efi/EFI/BOOT/grub.cfg", Bytes{'s', 'e', 't'});
    WriteFile("no-efi/EFI/BOOT/BOOTX64.CSV", Bytes{});
    const std::string longFile = Path("long.efi");
    // Longer than the bound by one byte, without writing 256 MiB.
    fs::resize_file(WriteFile("long.efi", PlainImage()), (uintmax_t{256} << 20) + 1);
    return {{"IMAGE", WriteFile("input.efi", PlainImage())},
            {"DIR", dir.string()},
            {"EMPTY", WriteFile("empty.efi", Bytes{})},
            {"NOEFI", noEfi.string()},
            {"LONG", longFile}};
  }
};

TEST_P(VerifyInput, IsRefusedWithItsName) {
  const std::map<std::string, std::string> made = Made();
  // Every placeholder in the text by its path.
  const auto path = [&](std::string text) {
    for (const auto &[name, file] : made)
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + file.size()))
        text.replace(at, name.size(), file);
    return text;
  };
  std::vector<std::string> args = {"verify"};
  for (const std::string &a : GetParam().args) args.push_back(path(a));
  const fwtest::FwsimRun text = fwtest::RunFwsim(args);
  EXPECT_EQ(text.exitCode, 3) << text.out << text.err;
  EXPECT_EQ(text.out, "");
  for (const std::string &fragment : GetParam().message)
    EXPECT_NE(text.err.find(path(fragment)), std::string::npos) << path(fragment) << "\n" << text.err;

  args.insert(args.begin() + 1, "--json");
  const fwtest::FwsimRun json = fwtest::RunFwsim(args);
  EXPECT_EQ(json.exitCode, 3);
  const nlohmann::json refusal = json.Json();
  EXPECT_EQ(refusal.size(), 1u) << refusal;
  EXPECT_EQ(refusal["error"]["exit_code"], 3) << refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VerifyInput,
    ::testing::Values(
        InputCase{"DbIsADirectory", {"--db", "DIR", "IMAGE"}, {"--db DIR", "is a directory"}},
        InputCase{"DbxIsADirectory", {"--dbx", "DIR", "IMAGE"}, {"--dbx DIR", "is a directory"}},
        InputCase{
            "DbFromAnEndlessDevice", {"--db", "/dev/zero", "IMAGE"}, {"--db /dev/zero", "longer than 0x10000000"}},
        InputCase{"DbtEmpty", {"--dbt", "/dev/null", "IMAGE"}, {"--dbt /dev/null", "empty file"}},
        InputCase{"DbTooLong", {"--db", "LONG", "IMAGE"}, {"--db LONG", "longer than 0x10000000"}},
        InputCase{"ImageFromDevNull", {"/dev/null"}, {"/dev/null: empty file"}},
        InputCase{"EmptyImage", {"IMAGE", "EMPTY"}, {"EMPTY: empty file"}},
        InputCase{"ImageFromAnEndlessDevice", {"/dev/zero"}, {"/dev/zero", "longer than 0x10000000"}},
        InputCase{"ImageTooLong", {"LONG"}, {"LONG", "longer than 0x10000000"}},
        InputCase{"DirectoryWithoutAnEfiFile", {"NOEFI"}, {"NOEFI: no EFI file in it (none begins with \"MZ\")"}},
        InputCase{"EmptyDirectoryBesideAnImage", {"IMAGE", "DIR"}, {"DIR: no EFI file in it"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VerifyCommand, ADirectoryIsSearchedForImagesInPathOrder) {
  const fs::path esp = Path("esp");
  fs::create_directories(esp / "EFI" / "BOOT");
  fs::create_directories(esp / "EFI" / "vendor");
  const Bytes signedImage = SignedPlain();
  const auto put = [](const fs::path &p, const Bytes &b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  put(esp / "EFI" / "BOOT" / "BOOTX64.EFI", signedImage);
  put(esp / "EFI" / "vendor" / "grub.efi", PlainImage());
  put(esp / "EFI" / "vendor" / "grub.cfg", Bytes{'s', 'e', 't'});
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, esp.string()});
  EXPECT_EQ(v.run.exitCode, 1);
  ASSERT_EQ(v.json["images"].size(), 2u) << v.run.out;
  EXPECT_EQ(v.Image(0)["file"], (esp / "EFI" / "BOOT" / "BOOTX64.EFI").string());
  EXPECT_TRUE(v.Image(0)["allowed"].get<bool>());
  EXPECT_EQ(v.Image(1)["file"], (esp / "EFI" / "vendor" / "grub.efi").string());
  EXPECT_FALSE(v.Image(1)["allowed"].get<bool>());
  // The record is named by the device path's text; its file node is the path inside the partition.
  EXPECT_EQ(v.Image(1)["records"][0]["name"], "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\vendor\\grub.efi")
      << v.Image(1)["records"];
}

TEST(VerifyCommand, ManyFilesInParallelAreReportedInInputOrder) {
  std::vector<std::string> args = {"-j", "4", "--db", SelfSigned("signer").der};
  const std::string signedFile = WriteFile("order-signed.efi", SignedPlain());
  for (int i = 0; i < 12; ++i) {
    args.push_back(i % 3 == 0 ? signedFile
                              : WriteFile("order" + std::to_string(i) + ".efi", PlainImage(static_cast<uint8_t>(i))));
  }
  const Verdict v = VerifyJson(args);
  ASSERT_EQ(v.json["images"].size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(v.Image(i)["file"], args[4 + i]);
    EXPECT_EQ(v.Image(i)["allowed"].get<bool>(), i % 3 == 0) << i;
  }
  const Verdict serial = VerifyJson(std::vector<std::string>(args.begin() + 2, args.end()));
  EXPECT_EQ(serial.json, v.json);
}

TEST(VerifyCommand, SecureBootOffRunsEverything) {
  const Verdict v = VerifyJson({"--secure-boot", "off", WriteFile("off.efi", PlainImage())});
  EXPECT_EQ(v.run.exitCode, 0);
  EXPECT_TRUE(v.Image()["records"].empty());
}

TEST(VerifyCommand, AuditModeRunsAndRecordsEachDigest) {
  const Verdict v = VerifyJson({"--audit", WriteFile("audit.efi", PlainImage())});
  EXPECT_EQ(v.run.exitCode, 0);
  EXPECT_NE(v.Image()["reason"].get<std::string>().find("audit mode"), std::string::npos);
  ASSERT_GE(v.Image()["records"].size(), 3u);
  std::vector<std::string> types;
  for (const auto &r : v.Image()["records"]) {
    EXPECT_EQ(r["action"], "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED|EFI_IMAGE_EXECUTION_INITIALIZED");
    types.push_back(r["signature_type"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"EFI_CERT_SHA256_GUID", "EFI_CERT_SHA384_GUID", "EFI_CERT_SHA512_GUID"}));
}

TEST(VerifyCommand, ADigestInDbxRefusesASignedImageItsCertificateWouldAllow) {
  const std::string file = WriteFile("digest-dbx.efi", SignedPlain());
  const Verdict first = VerifyJson({file});
  const std::string sha384 = first.Image()["digests"]["sha384"];
  Bytes list(28, 0);
  std::memcpy(list.data(), &gEfiCertSha384Guid, 16);
  list[16] = 28 + 64;
  list[24] = 64;
  list.insert(list.end(), 16, 0);
  for (size_t i = 0; i < sha384.size(); i += 2)
    list.push_back(static_cast<uint8_t>(std::stoi(sha384.substr(i, 2), nullptr, 16)));
  const Verdict v = VerifyJson({"--db", SelfSigned("signer").der, "--dbx", WriteFile("sha384.esl", list), file});
  EXPECT_EQ(v.run.exitCode, 1);
  EXPECT_NE(v.Image()["reason"].get<std::string>().find("SHA-384 digest is in dbx list 0 entry 0"), std::string::npos)
      << v.Image()["reason"];
}

TEST(VerifyCommand, OriginsOtherThanFixedAreVerifiedToo) {
  for (const char *origin : {"removable", "option-rom", "network", "unknown"}) {
    const Verdict v = VerifyJson({"--origin", origin, WriteFile("origin.efi", PlainImage())});
    EXPECT_EQ(v.run.exitCode, 1) << origin;
  }
}

TEST(VerifyCommand, TextOutputSaysWhatDecided) {
  const fwtest::FwsimRun run =
      fwtest::RunFwsim({"verify", "--db", SelfSigned("signer").cert, WriteFile("text.efi", SignedPlain())});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("allowed (EFI_SUCCESS)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("certificate \"/CN=signer\" in db list 0 entry 0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 image: 1 allowed, 0 refused"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace fwsim_verify
