// What a report page does with text it did not write: names read from a
// flash part, file paths, reasons. HTML text must not become markup, and the
// embedded document must neither end its <script> block nor change.
#include <gtest/gtest.h>

#include <string>

#include "report/Html.h"
#include "support/CaseName.h"

namespace {

using fwtest::PrintTo;

using fwsim::report::Json;

struct EscapeCase {
  const char *name;
  std::string text, html;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, TextBecomesItsHtml) { EXPECT_EQ(fwsim::report::Escape(GetParam().text), GetParam().html); }

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTest,
    ::testing::Values(EscapeCase{"markup", "<b>&\"'</b>", "&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt;"},
                      EscapeCase{"script_end", "</script><script>alert(1)</script>",
                                 "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
                      EscapeCase{"plain", "block for flash offset 0x50000", "block for flash offset 0x50000"},
                      EscapeCase{"utf8_kept", "\xE2\x80\x9C\xC3\xA9\xF0\x9F\x94\x92",
                                 "\xE2\x80\x9C\xC3\xA9\xF0\x9F\x94\x92"},
                      EscapeCase{"lone_byte", "a\xFFz", "a" + kFffd + "z"},
                      EscapeCase{"truncated_sequence", "a\xE2\x82", "a" + kFffd + kFffd},
                      EscapeCase{"overlong_slash", "\xC0\xAF", kFffd + kFffd},
                      EscapeCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      EscapeCase{"past_unicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      EscapeCase{"controls", std::string("a\x01\x1B[31m\x7F\tb\nc", 12),
                                 "a" + kFffd + kFffd + "[31m" + kFffd + "\tb\nc"},
                      EscapeCase{"nul", std::string("a\0b", 3), "a" + kFffd + "b"}),
    fwtest::CaseName());

struct ScriptCase {
  const char *name;
  std::string value;
};

class ScriptJsonTest : public ::testing::TestWithParam<ScriptCase> {};

// The block ends at the first "</script" whatever its case, "<!--" can
// start a comment state, and U+2028/2029 end a line in older script engines.
TEST_P(ScriptJsonTest, CannotLeaveTheBlockAndParsesToTheSameDocument) {
  const Json document{{"file", GetParam().value}, {"nested", {{GetParam().value, Json::array({GetParam().value})}}}};
  const std::string text = fwsim::report::ScriptJson(document);
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  EXPECT_EQ(text.find('>'), std::string::npos) << text;
  EXPECT_EQ(text.find('&'), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x80\xA9"), std::string::npos) << text;
  EXPECT_EQ(Json::parse(text), document);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptJsonTest,
                         ::testing::Values(ScriptCase{"script_end", "</script><script>alert(1)</script>"},
                                           ScriptCase{"script_end_upper", "</SCRIPT >"},
                                           ScriptCase{"comment_open", "<!-- <script>"},
                                           ScriptCase{"cdata", "]]><![CDATA["}, ScriptCase{"entities", "&lt; & &amp;"},
                                           ScriptCase{"line_separators",
                                                      "a\xE2\x80\xA8"
                                                      "b\xE2\x80\xA9"
                                                      "c"},
                                           ScriptCase{"quotes_backslash", "\"\\\"\\u003c"},
                                           ScriptCase{"plain", "esp/EFI/BOOT/BOOTX64.EFI"}),
                         fwtest::CaseName());

// Bytes that are not UTF-8 (a name read from flash) arrive as U+FFFD, as
// --json prints them, instead of failing the page.
TEST(ScriptJsonTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const Json document{{"name", std::string("VX\xFF\xFE<")}};
  const std::string text = fwsim::report::ScriptJson(document);
  EXPECT_EQ(Json::parse(text)["name"], "VX" + kFffd + kFffd + "<");
}

struct SizeCase {
  const char *name;
  uint64_t bytes;
  const char *text;
};

class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, ReadsAsPeopleWriteIt) { EXPECT_EQ(fwsim::report::SizeText(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Cases, SizeTextTest,
                         ::testing::Values(SizeCase{"one", 1, "1 byte"}, SizeCase{"odd", 1000, "1000 bytes"},
                                           SizeCase{"kib", 0x10000, "64 KiB"}, SizeCase{"mib", 0x1000000, "16 MiB"},
                                           SizeCase{"half_mib", 0x180000, "1.5 MiB"},
                                           SizeCase{"not_whole_kib", 0x1001, "4097 bytes"}),
                         fwtest::CaseName());

}  // namespace
