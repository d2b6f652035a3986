// The scenario files' JSON reader. A document it takes, written out again
// (strings escaped, numbers as they were written), must read back to the
// same values; a refusal must say where.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dxe/JsonReader.h"
#include "support/Check.h"

namespace dxe = platform::dxe;

namespace {

void Quote(std::string &out, const std::string &text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void Write(std::string &out, const dxe::JsonValue &v) {
  switch (v.kind) {
    case dxe::JsonValue::Kind::Null: out += "null"; return;
    case dxe::JsonValue::Kind::Bool: out += v.boolean ? "true" : "false"; return;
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

bool Same(const dxe::JsonValue &a, const dxe::JsonValue &b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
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
  std::string written;
  Write(written, parsed.value);
  const dxe::JsonParse again = dxe::ParseJson(written);
  FUZZ_CHECK(again.Ok(), "'" + written + "' does not read back: " + again.error);
  FUZZ_CHECK(Same(parsed.value, again.value), "'" + written + "' reads back to other values");
  return 0;
}
