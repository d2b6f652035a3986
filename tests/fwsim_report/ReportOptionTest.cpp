// --report FILE.html as a person uses it: the page carries exactly the
// document --json prints, and a file that cannot be written is refused
// before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "support/CaseName.h"
#include "support/FwsimRun.h"
#include "support/TempDir.h"

namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
using fwtest::RunFwsim;

const std::string kSample = std::string(FW_SOURCE_DIR) + "/examples/boot-sample.json";

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The document in the page's <script type="application/json"> block.
nlohmann::json Embedded(const std::string &html) {
  const std::string open = "<script type=\"application/json\" id=\"fwsim-document\">";
  const size_t from = html.find(open);
  if (from == std::string::npos) return nullptr;
  const size_t start = from + open.size();
  return nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
}

TEST(ReportOptionTest, ThePageCarriesTheDocumentJsonPrints) {
  fwtest::TempDir dir("fwsim-report");
  const std::string page = dir.path + "/boot.html";
  const fwtest::FwsimRun run = RunFwsim({"boot", kSample, "--json", "--report", page});
  ASSERT_EQ(run.exitCode, 1) << run.err;  // the sample ends in the ready-to-lock halt
  const std::string html = Read(page);
  EXPECT_EQ(Embedded(html), run.Json());
  EXPECT_NE(html.find("Boot: halt during step 17"), std::string::npos);
  EXPECT_TRUE(fs::directory_iterator(dir.path) != fs::directory_iterator());
  for (const auto &entry : fs::directory_iterator(dir.path))
    EXPECT_EQ(entry.path().filename(), "boot.html") << "no temporary file is left";
}

// Without --json the text goes to stdout as ever, and the page is written.
TEST(ReportOptionTest, TextAndPageTogether) {
  fwtest::TempDir dir("fwsim-report");
  const std::string page = dir.path + "/boot.html";
  const fwtest::FwsimRun run = RunFwsim({"boot", kSample, "--report", page});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("Boot: halt during step 17"), std::string::npos) << run.out;
  EXPECT_EQ(Embedded(Read(page))["boot"]["step"], 17);
}

struct TargetCase {
  const char *name;
  std::string target;  // under the temporary directory
  const char *says;
};

class ReportTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReportTargetTest, IsRefusedBeforeAnythingRuns) {
  fwtest::TempDir dir("fwsim-report");
  fs::create_directory(dir.path + "/a-directory");
  const fwtest::FwsimRun run = RunFwsim({"boot", kSample, "--json", "--report", dir.path + "/" + GetParam().target});
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  const nlohmann::json refusal = run.Json();
  EXPECT_EQ(refusal.size(), 1u) << "nothing ran: " << refusal;
  EXPECT_NE(refusal["error"]["message"].get<std::string>().find(GetParam().says), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportTargetTest,
                         ::testing::Values(TargetCase{"missing_directory", "no/such/dir/boot.html", "no directory"},
                                           TargetCase{"a_directory", "a-directory", "is a directory"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A directory the tool cannot write into (root writes anywhere: skipped there).
TEST(ReportOptionTest, ReadOnlyDirectoryIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fwtest::TempDir dir("fwsim-report");
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  const fwtest::FwsimRun run = RunFwsim({"boot", kSample, "--report", dir.path + "/boot.html"});
  fs::permissions(dir.path, fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("is not writable"), std::string::npos) << run.err;
}

}  // namespace
