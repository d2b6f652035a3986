#include "platform/scenario/ScenarioMembers.h"

#include <string_view>

#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/scenario/DevicePathParser.h"

namespace platform::dxe::scenario {

[[noreturn]] void Refuse(const JsonValue &at, const std::string &reason) { throw Refusal{at.line, reason}; }

std::string Join(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Members::Members(const JsonValue &value, const std::string &what, std::vector<std::string> known)
    : value_(value), what_(what) {
  if (!value.IsObject()) Refuse(value, what + " must be an object, not " + JsonValue::KindName(value.kind));
  for (const auto &[key, member] : value.members) {
    bool ok = false;
    for (const auto &k : known) ok = ok || k == key;
    if (!ok) Refuse(member, "unknown member \"" + key + "\" in " + what + " (known: " + Join(known) + ")");
  }
}

const JsonValue &Members::Need(const std::string &key) const {
  const JsonValue *v = value_.Find(key);
  if (v == nullptr) Refuse(value_, what_ + " needs a \"" + key + "\" member");
  return *v;
}

std::optional<std::string> Members::OptString(const std::string &key) const {
  const JsonValue *v = Get(key);
  if (v == nullptr) return std::nullopt;
  return AsString(*v, key);
}

bool Members::Bool(const std::string &key, bool fallback) const {
  const JsonValue *v = Get(key);
  if (v == nullptr) return fallback;
  if (!v->IsBool()) Refuse(*v, "\"" + key + "\" must be true or false");
  return v->boolean;
}

uint64_t Members::Number(const std::string &key, uint64_t fallback, uint64_t max) const {
  const JsonValue *v = Get(key);
  if (v == nullptr) return fallback;
  return AsNumber(*v, key, max);
}

EFI_GUID Members::Guid(const std::string &key) const {
  const JsonValue &v = Need(key);
  auto g = GuidFromText(AsString(v, key));
  if (!g) Refuse(v, "\"" + key + "\" is not a GUID (8-4-4-4-12 hexadecimal digits): \"" + v.text + "\"");
  return *g;
}

std::string Members::AsString(const JsonValue &v, const std::string &key) {
  if (!v.IsString()) Refuse(v, "\"" + key + "\" must be a string, not " + JsonValue::KindName(v.kind));
  return v.text;
}

uint64_t Members::AsNumber(const JsonValue &v, const std::string &key, uint64_t max) {
  if (!v.IsNumber() && !v.IsString()) Refuse(v, "\"" + key + "\" must be a number");
  // A JSON number is decimal; only a string may spell hexadecimal.
  std::string_view text = v.text;
  bool hex = v.IsString() && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string_view::npos)
    Refuse(v, "\"" + key + "\" must be a whole number (decimal, or hexadecimal as \"0x...\"): \"" + v.text + "\"");
  auto n = ParseNumber(text, max);
  if (!n) Refuse(v, "\"" + key + "\" is too large (at most " + std::to_string(max) + ")");
  return *n;
}

DevicePathBytes ParsePath(const JsonValue &v, const std::string &key, std::string *text) {
  std::string s = Members::AsString(v, key);
  DevicePathParse parsed = ParseDevicePathText(s);
  if (!parsed.Ok()) Refuse(v, "\"" + key + "\": malformed device path \"" + s + "\": " + parsed.error);
  if (text != nullptr) *text = s;
  return parsed.bytes;
}

const JsonValue &ArrayOf(const JsonValue &v, const std::string &what) {
  if (!v.IsArray()) Refuse(v, what + " must be an array, not " + JsonValue::KindName(v.kind));
  return v;
}

bool InstalledAtStart(const Members &m) {
  auto when = m.OptString("installed");
  if (!when || *when == "at-start") return true;
  if (*when == "later") return false;
  Refuse(m.Need("installed"), "\"installed\" must be \"at-start\" or \"later\", not \"" + *when + "\"");
}

std::string IdText(const JsonValue &item) {
  const JsonValue *id = item.Find("id");
  return id != nullptr && id->IsString() ? id->text : "?";
}

}  // namespace platform::dxe::scenario
