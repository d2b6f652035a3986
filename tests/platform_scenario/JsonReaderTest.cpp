// The scenario files' JSON reader: values with their positions, and
// refusals that point at the line and column at fault.
#include <algorithm>
#include <gtest/gtest.h>

#include <time.h>

#include "platform/scenario/JsonReader.h"
#include "support/CaseName.h"

namespace warden_dispatch {
namespace {

using fwtest::PrintTo;

using platform::dxe::JsonValue;
using platform::dxe::ParseJson;

TEST(JsonReader, ReadsValuesInOrderWithPositions) {
  auto r = ParseJson("{\n  \"a\": [1, -2.5e3, true, false, null],\n  \"b\": \"x\\u00e9\\ud83d\\ude00\\n\"\n}");
  ASSERT_TRUE(r.Ok()) << r.error;
  const JsonValue &root = r.value;
  ASSERT_TRUE(root.IsObject());
  EXPECT_EQ(root.line, 1);
  EXPECT_EQ(root.column, 1);
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].first, "a");
  const JsonValue *a = root.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->line, 2);
  EXPECT_EQ(a->column, 8);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[0].text, "1");
  EXPECT_EQ(a->items[1].text, "-2.5e3");
  EXPECT_EQ(a->items[1].column, 12);
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[2].column, 20);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::Null);
  EXPECT_EQ(a->items[4].column, 33);
  const JsonValue *b = root.Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text, "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(b->line, 3);
  EXPECT_EQ(b->column, 8);
  EXPECT_EQ(root.Find("c"), nullptr);
}

// Where a value starts when its token ends in an escaped quote or
// backslash, or a number ends the line (the parser reads one byte past it).
TEST(JsonReader, PositionsOfTokensThatEndAwkwardly) {
  auto r = ParseJson("[\"a\\\\\", \"\\\"\",\n 12\n, 7,\"\\\\\\\"x\"]");
  ASSERT_TRUE(r.Ok()) << r.error;
  const auto &items = r.value.items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].text, "a\\");
  EXPECT_EQ(items[0].column, 2);
  EXPECT_EQ(items[1].text, "\"");
  EXPECT_EQ(items[1].column, 9);
  EXPECT_EQ(items[2].text, "12");
  EXPECT_EQ(items[2].line, 2);
  EXPECT_EQ(items[2].column, 2);
  EXPECT_EQ(items[3].text, "7");
  EXPECT_EQ(items[3].line, 3);
  EXPECT_EQ(items[3].column, 3);
  EXPECT_EQ(items[4].text, "\\\"x");
  EXPECT_EQ(items[4].column, 5);
  // Numbers keep the literal as written, also where it does not fit 64 bits.
  auto big = ParseJson("[18446744073709551616, -0, 1E+2]");
  ASSERT_TRUE(big.Ok()) << big.error;
  EXPECT_EQ(big.value.items[0].text, "18446744073709551616");
  EXPECT_EQ(big.value.items[1].text, "-0");
  EXPECT_EQ(big.value.items[2].text, "1E+2");
}

struct BadJson {
  const char *name;
  std::string_view text;
  int line;
  int column;
  const char *reason;
};

class JsonRefusal : public ::testing::TestWithParam<BadJson> {};

TEST_P(JsonRefusal, NamesLineColumnAndReason) {
  const BadJson &c = GetParam();
  auto r = ParseJson(c.text);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.line, c.line);
  EXPECT_EQ(r.column, c.column);
  EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason << " at " << r.line << "," << r.column;
  EXPECT_EQ(r.error, "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": " + r.reason);
  EXPECT_EQ(r.value.kind, JsonValue::Kind::Null);  // nothing half-read is handed out
}

INSTANTIATE_TEST_SUITE_P(
    JsonReader, JsonRefusal,
    ::testing::Values(
        BadJson{"empty", "", 1, 1, "unexpected end of input"},
        BadJson{"comma_before_brace", "{\"a\": 1,}", 1, 9, "unexpected '}'; expected string literal"},
        BadJson{"missing_comma", "{\"a\": 1\n \"b\": 2}", 2, 2, "unexpected string literal; expected '}'"},
        BadJson{"unclosed_array", "[1, 2", 1, 6, "unexpected end of input; expected ']'"},
        BadJson{"repeated_member", "{\"a\": 1, \"a\": 2}", 1, 10, "member \"a\" appears twice (first on line 1)"},
        BadJson{"repeated_member_lines_apart", "{\"a\": 1,\n\"b\": {\"a\": 2},\n\n \"a\": 3}", 4, 2,
                "member \"a\" appears twice (first on line 1)"},
        BadJson{"repeated_escaped_member", "{\"a\\\"\": 1, \"a\\u0022\": 2}", 1, 12, "member \"a\"\" appears twice"},
        BadJson{"unterminated_string", "\"abc", 1, 5, "missing closing quote"},
        BadJson{"control_character", "\"a\tb\"", 1, 3, "control character U+0009"},
        BadJson{"unknown_escape", "\"\\x\"", 1, 3, "forbidden character after backslash"},
        BadJson{"unpaired_surrogate", "\"\\ud800\"", 1, 8, "surrogate"},
        BadJson{"ill_formed_utf8", "[\n\"\xFF\"]", 2, 2, "ill-formed UTF-8"},
        BadJson{"leading_zero", "01", 1, 1, "unexpected number literal"},
        BadJson{"no_digits_after_point", "1.", 1, 3, "expected digit after '.'"},
        BadJson{"cut_literal", "tru", 1, 4, "invalid literal"},
        BadJson{"text_after_the_end", "{} {}", 1, 4, "expected end of input"},
        BadJson{"stray_character", "{\"a\":\n\n  @}", 3, 3, "invalid literal"},
        BadJson{"nul_byte", std::string_view("[1,\n 2]\0 [", 10), 2, 4, "NUL byte"},
        BadJson{"nul_byte_after_the_document", std::string_view("{}\0{", 4), 1, 3, "NUL byte"}),
    fwtest::CaseName());

TEST(JsonReader, RefusesNestingBeyondItsLimit) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  auto r = ParseJson(deep);
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.reason.find("nesting"), std::string::npos);
  EXPECT_EQ(r.column, 66);
  std::string fine(60, '[');
  fine += std::string(60, ']');
  EXPECT_TRUE(ParseJson(fine).Ok());
}

// An object of n members "m0".."m(n-1)", one per line after the brace.
std::string WideObject(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\n\"m" : "\n\"m") + std::to_string(i) + "\": " + std::to_string(i);
  return text;
}

// Processor time of this thread, so a busy machine does not count.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Repeats are found by a hash per object, so a wide object reads in linear
// time (a member-by-member search took 97 s of processor time for 200,000).
TEST(JsonReader, ReadsAWideObjectInLinearTime) {
  constexpr int kMembers = 200000;
  const std::string sixteenth = WideObject(kMembers / 16) + "}";
  const std::string text = WideObject(kMembers) + "}";
  const std::string repeated = WideObject(kMembers) + ",\n\"m17\": 0}";

  // The best of three runs each, so one run slowed by the machine's other
  // work (page faults, cache) does not decide.
  auto bestOfThree = [](const std::string &json, platform::dxe::JsonParse &out) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double start = ThreadSeconds();
      out = ParseJson(json);
      best = std::min(best, ThreadSeconds() - start);
    }
    return best;
  };
  platform::dxe::JsonParse small, r;
  const double sixteenthSeconds = bestOfThree(sixteenth, small);
  const double seconds = bestOfThree(text, r);
  auto refused = ParseJson(repeated);

  ASSERT_TRUE(small.Ok()) << small.error;
  ASSERT_TRUE(r.Ok()) << r.error;
  ASSERT_EQ(r.value.members.size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(r.value.members.back().second.line, kMembers + 1);
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.line, kMembers + 2);
  EXPECT_NE(refused.reason.find("\"m17\" appears twice (first on line 19)"), std::string::npos) << refused.reason;
  // Sixteen times the members: about sixteen times the time when linear
  // (more with caches outgrown), 256 times when quadratic. This holds in
  // every build, the sanitizers' included.
  EXPECT_LT(seconds, 64 * sixteenthSeconds + 0.05) << seconds << " s against " << sixteenthSeconds << " s";
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(seconds, 1.0);  // about 0.2 s in an optimised build
#endif
}

}  // namespace
}  // namespace warden_dispatch
