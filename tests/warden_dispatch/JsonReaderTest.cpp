// The scenario files' JSON reader: values with their positions, and
// refusals that point at the line and column at fault.
#include <gtest/gtest.h>

#include "platform/dxe/JsonReader.h"

namespace warden_dispatch {
namespace {

using platform::dxe::JsonValue;
using platform::dxe::ParseJson;

TEST(JsonReader, ReadsValuesInOrderWithPositions) {
  auto r = ParseJson("{\n  \"a\": [1, -2.5e3, true, false, null],\n  \"b\": \"x\\u00e9\\ud83d\\ude00\\n\"\n}");
  ASSERT_TRUE(r.Ok()) << r.error;
  const JsonValue &root = r.value;
  ASSERT_TRUE(root.IsObject());
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].first, "a");
  const JsonValue *a = root.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->line, 2);
  EXPECT_EQ(a->column, 8);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[0].text, "1");
  EXPECT_EQ(a->items[1].text, "-2.5e3");
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::Null);
  const JsonValue *b = root.Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text, "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(b->line, 3);
  EXPECT_EQ(root.Find("c"), nullptr);
}

struct BadJson {
  const char *text;
  int line;
  int column;
  const char *reason;
};

TEST(JsonReader, RefusesWithLineColumnAndReason) {
  const BadJson cases[] = {
      {"", 1, 1, "unexpected end"},
      {"{\"a\": 1,}", 1, 9, "member name"},
      {"{\"a\": 1\n \"b\": 2}", 2, 2, "expected ',' or '}'"},
      {"[1, 2", 1, 6, "expected ',' or ']'"},
      {"{\"a\": 1, \"a\": 2}", 1, 10, "appears twice"},
      {"\"abc", 1, 5, "unterminated string"},
      {"\"a\tb\"", 1, 3, "control character"},
      {"\"\\x\"", 1, 4, "unknown escape"},
      {"\"\\ud800\"", 1, 8, "unpaired surrogate"},
      {"01", 1, 2, "cannot start with 0"},
      {"1.", 1, 3, "digits after '.'"},
      {"tru", 1, 1, "unexpected character"},
      {"{} {}", 1, 4, "text after the end"},
      {"{\"a\":\n\n  @}", 3, 3, "unexpected character '@'"},
  };
  for (const BadJson &c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseJson(c.text);
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

TEST(JsonReader, RefusesNestingBeyondItsLimit) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  auto r = ParseJson(deep);
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.reason.find("nesting"), std::string::npos);
  std::string fine(60, '[');
  fine += std::string(60, ']');
  EXPECT_TRUE(ParseJson(fine).Ok());
}

}  // namespace
}  // namespace warden_dispatch
