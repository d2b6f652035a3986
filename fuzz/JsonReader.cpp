// The scenario files' JSON reader. A document it takes, written out again
// (strings escaped, numbers as they were written), must read back to the
// same values; a refusal must say where.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scenario/JsonReader.h"
#include "support/Check.h"

namespace dxe = platform::dxe;

namespace {

// The reader has checked every string as UTF-8, so the library's writer
// can escape it.
void Quote(std::string &out, const std::string &text) { out += nlohmann::json(text).dump(); }

// Recurses without adding whitespace and keeps items and members in stored order, which Same
// relies on when it compares them by index.
void Write(std::string &out, const dxe::JsonValue &v) {
  switch (v.kind) {
    case dxe::JsonValue::Kind::Null: out += "null"; return;
    case dxe::JsonValue::Kind::Bool: out += v.boolean ? "true" : "false"; return;
    // The number's own text goes out, so 1e2 stays 1e2 and not 100; Same compares that text, and
    // reformatting would make it differ.
    case dxe::JsonValue::Kind::Number: out += v.text; return;
    case dxe::JsonValue::Kind::String: Quote(out, v.text); return;
    case dxe::JsonValue::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        Write(out, v.items[i]);
      }
      out += ']';
      return;
    case dxe::JsonValue::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        Quote(out, v.members[i].first);
        out += ':';
        Write(out, v.members[i].second);
      }
      out += '}';
      return;
  }
}

// Every value's line and column point at its first byte in the text.
bool PositionsHold(const dxe::JsonValue &v, std::string_view text, const std::vector<size_t> &lineStarts) {
  if (v.line < 1 || static_cast<size_t>(v.line) > lineStarts.size() || v.column < 1) return false;
  const size_t at = lineStarts[v.line - 1] + static_cast<size_t>(v.column) - 1;
  if (at >= text.size()) return false;
  const char first = text[at];
  switch (v.kind) {
    case dxe::JsonValue::Kind::Null:
      if (first != 'n') return false;
      break;
    case dxe::JsonValue::Kind::Bool:
      if (first != (v.boolean ? 't' : 'f')) return false;
      break;
    case dxe::JsonValue::Kind::Number:
      if (text.substr(at, v.text.size()) != v.text) return false;
      break;
    case dxe::JsonValue::Kind::String:
      if (first != '"') return false;
      break;
    case dxe::JsonValue::Kind::Array:
      if (first != '[') return false;
      break;
    case dxe::JsonValue::Kind::Object:
      if (first != '{') return false;
      break;
  }
  for (const auto &item : v.items)
    if (!PositionsHold(item, text, lineStarts)) return false;
  for (const auto &member : v.members)
    if (!PositionsHold(member.second, text, lineStarts)) return false;
  return true;
}

// Line and column are left out of the comparison, since writing drops whitespace and moves values:
// the 1 in " 1" goes from column 2 to column 1.
bool Same(const dxe::JsonValue &a, const dxe::JsonValue &b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  // Equal counts keep the indexed loops below within b.
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!Same(a.items[i], b.items[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const dxe::JsonParse parsed = dxe::ParseJson(text);
  if (!parsed.Ok()) {
    FUZZ_CHECK(!parsed.reason.empty() && parsed.line >= 1 && parsed.column >= 1, parsed.error);
    return 0;
  }
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  FUZZ_CHECK(PositionsHold(parsed.value, text, lineStarts), "a value's line and column do not point at it");
  std::string written;
  Write(written, parsed.value);
  const dxe::JsonParse again = dxe::ParseJson(written);
  FUZZ_CHECK(again.Ok(), "'" + written + "' does not read back: " + again.error);
  FUZZ_CHECK(Same(parsed.value, again.value), "'" + written + "' reads back to other values");
  return 0;
}
