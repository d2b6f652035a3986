// The pages as HTML, from documents made here: each block one element in
// the state the document gives, hostile text inert, nothing fetched.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "report/Report.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

using fwsim::report::Json;

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char kHostile[] = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";

Json Block(unsigned index, uint64_t offset, const char *state, Json refusal = nullptr) {
  return Json{{"index", index},
              {"flash_offset", offset},
              {"size", 0x10000},
              {"data_offset", 0x50 + index * 0x1000},
              {"handed_over", true},
              {"state", state},
              {"refusal", refusal},
              {"held_before", false},
              {"held_after", std::string(state) == "written"}};
}

Json UpdateDocument() {
  return Json{{"validate", {{"code", 0}, {"code_name", "UPDATE_OK"}, {"status_text", kHostile}, {"pending_units", 48}}},
              {"update", {{"code", 0}, {"code_name", "UPDATE_OK"}, {"status_text", "ok"}, {"pending_units", 0}}},
              {"validate_only", false},
              {"done", false},
              {"result_lines", {"result: not done: 1 block refused by the flash service (first: x)"}},
              {"flash_size", 0x1000000},
              {"pass_ranges", {{{"start", 0}, {"end", 0x60000}}}},
              {"blocks",
               {Block(0, 0x0, "written"), Block(1, 0x10000, "refused", kHostile), Block(2, 0xF00000, "never-written"),
                Block(3, 0x3F000, "unchanged")}},
              {"me", nullptr},
              {"reset", {{"armed", false}}}};
}

TEST(PageTest, UpdateDrawsOneElementPerBlockInItsState) {
  const std::string html = fwsim::report::Render("update", UpdateDocument(), "test");
  const std::regex block("<path class=\"block s-[a-z-]+\" data-block=\"(\\d+)\" data-state=\"([a-z-]+)\"");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), block); it != std::sregex_iterator(); ++it)
    found.emplace_back((*it)[1], (*it)[2]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0", "written"}, {"1", "refused"}, {"2", "never-written"}, {"3", "unchanged"}};
  EXPECT_EQ(found, expected);
  EXPECT_NE(
      html.find("<title>block 1: flash 0x10000\u20130x20000 (64 KiB), refused by the flash service: &lt;/script&gt;"),
      std::string::npos);
}

// Block 3 (0x3F000, 64 KiB) crosses from the first row of 256 KiB into the
// second: one path with a rectangle on each.
TEST(PageTest, ABlockAcrossRowsIsStillOneElement) {
  const std::string html = fwsim::report::Render("update", UpdateDocument(), "test");
  const std::regex block3("data-block=\"3\"[^>]* d=\"([^\"]*)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, block3));
  EXPECT_EQ(Count(m[1], "M"), 2u) << m[1];
}

struct HostileCase {
  const char *name;
  const char *command;
  Json document;
};

class HostileTextTest : public ::testing::TestWithParam<HostileCase> {};

// The page's own two script elements and nothing else, whatever the
// document's strings hold; no attribute asks for anything.
TEST_P(HostileTextTest, StaysText) {
  const std::string html = fwsim::report::Render(GetParam().command, GetParam().document, "test");
  EXPECT_EQ(Count(html, "<script"), 2u);
  EXPECT_EQ(Count(html, "</script>"), 2u);
  EXPECT_EQ(Count(html, "<img"), 0u);
  // In a tag, outside its quoted values (escaped text holds no '<' and no
  // '"'): no source to load, no event handler.
  const std::string tags = std::regex_replace(html, std::regex("\"[^\"]*\""), "\"\"");
  EXPECT_FALSE(std::regex_search(tags, std::regex("<[a-zA-Z][^<>]*\\ssrc=")));
  EXPECT_FALSE(std::regex_search(tags, std::regex("<[a-zA-Z][^<>]*\\son[a-z]+=")));
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTextTest,
    ::testing::Values(
        HostileCase{"update", "update", UpdateDocument()},
        HostileCase{"boot", "boot",
                    Json{{"scenario", kHostile},
                         {"description", kHostile},
                         {"steps",
                          {{{"index", 1},
                            {"line", 3},
                            {"step", "request-image"},
                            {"ran", true},
                            {"path", kHostile},
                            {"file", kHostile},
                            {"status", "EFI_ACCESS_DENIED"},
                            {"observation", kHostile},
                            {"note", kHostile},
                            {"ended_boot", false},
                            {"secure_boot",
                             {{"allowed", false},
                              {"reason", kHostile},
                              {"signatures", {{{"index", 0}, {"signer", kHostile}, {"verdict", kHostile}}}}}}}}},
                         {"boot", {{"result", "fault"}, {"step", 1}, {"fault", kHostile}, {"status_code", nullptr}}},
                         {"model_faults", {kHostile}}}},
        HostileCase{"verify", "verify",
                    Json{{"images",
                          {{{"file", kHostile},
                            {"allowed", false},
                            {"revoked", true},
                            {"status", "EFI_ACCESS_DENIED"},
                            {"reason", kHostile},
                            {"signatures", Json::array()}}}},
                         {"dbx", {kHostile}}}},
        HostileCase{"image_show", "image show",
                    Json{{"image", kHostile},
                         {"blocks",
                          {{{"index", 0},
                            {"flash_offset", 0},
                            {"data_size", 4096},
                            {"signature", kHostile},
                            {"key_id", kHostile}}}}}},
        HostileCase{"refusal", "update",
                    Json{{"error", {{"command", "update"}, {"message", kHostile}, {"exit_code", 3}}}}}),
    fwtest::CaseName());

// The verify page puts the files dbx stops first, and only those.
TEST(PageTest, VerifyListsWhatDbxStops) {
  const Json document{{"images",
                       {{{"file", "a.efi"}, {"allowed", true}, {"revoked", false}, {"reason", "fine"}},
                        {{"file", "b.efi"}, {"allowed", false}, {"revoked", true}, {"reason", "its signer is in dbx"}},
                        {{"file", "c.efi"}, {"allowed", false}, {"revoked", false}, {"reason", "unsigned"}},
                        // Audit mode runs a revoked image: it does not stop the boot.
                        {{"file", "d.efi"}, {"allowed", true}, {"revoked", true}, {"reason", "audit mode"}}}},
                      {"dbx", {"dbx.esl"}}};
  const std::string html = fwsim::report::Render("verify", document, "test");
  const size_t section = html.find("id=\"dbx-stops\"");
  const size_t table = html.find("id=\"verify-table\"");
  ASSERT_NE(section, std::string::npos);
  ASSERT_LT(section, table);
  const std::string stops = html.substr(section, table - section);
  EXPECT_NE(stops.find("<code>b.efi</code>: its signer is in dbx"), std::string::npos) << stops;
  for (const char *other : {"a.efi", "c.efi", "d.efi"}) EXPECT_EQ(stops.find(other), std::string::npos) << other;
  EXPECT_NE(html.find("4 images: 2 allowed, 2 refused"), std::string::npos);
}

}  // namespace
