// fwsim info, as make demo runs it: the identity record read through the
// protocol by a person (text) and by a script (--json).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace fwtest {
namespace {

struct ToolRun {
  int exit = -1;
  std::string output;  // stdout and stderr
};

ToolRun Fwsim(const std::string &args) {
  ToolRun run;
  FILE *pipe = popen((std::string(FWSIM_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(FwsimInfoTest, JsonCarriesTheIdentityRecordAsLoaded) {
  const ToolRun run = Fwsim("info --json");
  ASSERT_EQ(run.exit, 0) << run.output;
  for (const char *field :
       {"\"identity\":{\"protocol_revision\":1,\"record_revision\":2,", "\"project_name\":\"VX3318QL\"",
        "\"project_name2\":\"VX3318QL\"", "\"project_name3\":\"VX3318QL\"", "\"vendor_name\":\"ORVA\"",
        "\"id_string1\":\"3\"", "\"id_string2\":\"05\"", "\"bios_region_size\":\"0x00A00000\"", "\"reserved1\":0",
        "\"reserved2\":0", "\"caller_revision\":\"0xFFFFFFFF\"", "\"pending_units\":0", "\"status_text\":\"\"",
        "\"protocols\":[\"EFI_LOADED_IMAGE_PROTOCOL\",\"FLASH_UPDATE_PROTOCOL\"]"}) {
    EXPECT_NE(run.output.find(field), std::string::npos) << field << "\n" << run.output;
  }
}

TEST(FwsimInfoTest, TextShowsTheRecordForAPerson) {
  const ToolRun run = Fwsim("info");
  ASSERT_EQ(run.exit, 0) << run.output;
  for (const char *line : {"Flashwright identity record (protocol revision 1)\n", "  record revision   2\n",
                           "  project name      \"VX3318QL\" / \"VX3318QL\" / \"VX3318QL\"\n",
                           "  vendor name       \"ORVA\"\n", "  id strings        \"3\", \"05\"\n",
                           "  BIOS region size  0x00A00000\n", "  caller revision   0xFFFFFFFF\n"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

TEST(FwsimInfoTest, RefusesArgumentsItDoesNotTake) {
  for (const char *args : {"info board", "info --board x"}) {
    const ToolRun run = Fwsim(args);
    EXPECT_EQ(run.exit, 2) << args << "\n" << run.output;
    EXPECT_EQ(run.output.find("identity record"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace fwtest
