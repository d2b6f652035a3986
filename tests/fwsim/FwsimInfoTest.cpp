// fwsim info, as make demo runs it: the identity record read through the
// protocol by a person (text) and by a script (--json).
#include <gtest/gtest.h>

#include <string>

#include "support/FwsimRun.h"

namespace fwtest {
namespace {

TEST(FwsimInfoTest, JsonCarriesTheIdentityRecordAsLoaded) {
  const FwsimRun run = RunFwsim({"info", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json info = run.Json();
  const nlohmann::json &id = info["identity"];
  EXPECT_EQ(id["protocol_revision"], 1);
  EXPECT_EQ(id["record_revision"], 2);
  EXPECT_EQ(id["project_name"], "VX3318QL");
  EXPECT_EQ(id["project_name2"], "VX3318QL");
  EXPECT_EQ(id["project_name3"], "VX3318QL");
  EXPECT_EQ(id["vendor_name"], "ORVA");
  EXPECT_EQ(id["id_string1"], "3");
  EXPECT_EQ(id["id_string2"], "05");
  EXPECT_EQ(id["bios_region_size"], 0x00A00000);
  EXPECT_EQ(id["reserved1"], 0);
  EXPECT_EQ(id["reserved2"], 0);
  EXPECT_EQ(id["caller_revision"], 0xFFFFFFFFu);
  EXPECT_EQ(id["pending_units"], 0);
  EXPECT_EQ(id["status_text"], "");
  ASSERT_EQ(info["drivers"].size(), 2u);
  const nlohmann::json &flashwright = info["drivers"][0];
  EXPECT_EQ(flashwright["name"], "Flashwright");
  EXPECT_EQ(flashwright["started"], true);
  ASSERT_FALSE(flashwright["handles"].empty());
  EXPECT_EQ(flashwright["handles"][0]["image_handle"], true);
  EXPECT_EQ(flashwright["handles"][0]["protocols"],
            nlohmann::json::array({"EFI_LOADED_IMAGE_PROTOCOL", "FLASH_UPDATE_PROTOCOL"}));
  EXPECT_EQ(flashwright["entry_status"], 0);
  EXPECT_FALSE(info.contains("error"));
  EXPECT_EQ(NumbersAsStrings(info), std::vector<std::string>{}) << "integers are JSON numbers";
}

TEST(FwsimInfoTest, TextShowsTheRecordForAPerson) {
  const FwsimRun run = RunFwsim({"info"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char *line :
       {"Flashwright identity record (protocol revision 1)\n", "  record revision   2\n",
        "  project name 1    \"VX3318QL\"\n", "  project name 2    \"VX3318QL\"\n",
        "  project name 3    \"VX3318QL\"\n", "  vendor name       \"ORVA\"\n", "  id string 1       \"3\"\n",
        "  id string 2       \"05\"\n", "  pending units     0 (units of 4 KiB of work still to do)\n",
        "  BIOS region size  0x00A00000\n", "  caller revision   0xFFFFFFFF\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

TEST(FwsimInfoTest, RefusesArgumentsItDoesNotTake) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"info", "board"}, {"info", "--board", "x"}, {"info", "--json", "extra"}}) {
    const FwsimRun run = RunFwsim(args);
    EXPECT_EQ(run.exitCode, 2) << args[1] << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find("identity record"), std::string::npos) << args[1];
  }
}

}  // namespace
}  // namespace fwtest
