// fwsim verify boots one copy of Warden for every file, its module state put
// back as it was at load before each: a file's verdict, reason and execution
// records are the same after any other files as alone, including after
// refused ones that grew Warden's tables.
#include <filesystem>

#include "VerifyFixture.h"

namespace fwsim_verify {
namespace {

namespace fs = std::filesystem;

TEST(ResidentWarden, EachFileIsJudgedAsIfAlone) {
  const Signer &trusted = SelfSigned("signer");
  const Signer &stranger = SelfSigned("stranger");
  const fs::path dir = Path("sequence");
  fs::create_directories(dir);
  const auto put = [&](const std::string &name, const Bytes &bytes) { return WriteFile("sequence/" + name, bytes); };
  // In path order: allowed, refused (unsigned), refused (unknown signer),
  // allowed, refused again, allowed.
  put("1-allowed.efi", ReadFile(SignWith("sbsign", trusted, WriteFile("p1.efi", PlainImage(0x31)))));
  put("2-unsigned.efi", PlainImage(0x32));
  put("3-stranger.efi", ReadFile(SignWith("sbsign", stranger, WriteFile("p3.efi", PlainImage(0x33)))));
  put("4-allowed.efi", ReadFile(SignWith("osslsigncode", trusted, WriteFile("p4.efi", PlainImage(0x34)))));
  put("5-unsigned.efi", PlainImage(0x35));
  put("6-allowed.efi", ReadFile(SignWith("sbsign", trusted, WriteFile("p6.efi", PlainImage(0x36)))));

  const Verdict all = VerifyJson({"-j", "1", "--db", trusted.der, dir.string()});
  ASSERT_EQ(all.run.exitCode, 1) << all.run.err;
  ASSERT_EQ(all.json["images"].size(), 6u) << all.run.out;
  const bool expected[] = {true, false, false, true, false, true};
  for (size_t i = 0; i < 6; ++i) {
    const nlohmann::json &image = all.Image(i);
    SCOPED_TRACE(image["file"].get<std::string>());
    EXPECT_EQ(image["allowed"], expected[i]) << image["reason"];
    const Verdict alone = VerifyJson({"--db", trusted.der, image["file"]});
    ASSERT_EQ(alone.json["images"].size(), 1u) << alone.run.out << alone.run.err;
    EXPECT_EQ(image, alone.Image()) << "after other files:\n" << image.dump(1) << "\nalone:\n" << alone.Image().dump(1);
    // A refusal adds one record; nothing of an earlier file's stays.
    EXPECT_EQ(image["records"].size(), expected[i] ? 0u : 1u) << image["records"];
  }
}

}  // namespace
}  // namespace fwsim_verify
