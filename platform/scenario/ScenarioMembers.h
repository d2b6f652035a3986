// How a scenario's JSON is checked: an object's members against the names
// it may have, each member's type, and a refusal that names the line of the
// value at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}
#include "platform/core/DevicePathBytes.h"
#include "platform/scenario/JsonReader.h"

namespace platform::dxe::scenario {

// Thrown by Refuse; ParseScenario turns it into "FILE:LINE: reason".
struct Refusal {
  int line;
  std::string reason;
};

[[noreturn]] void Refuse(const JsonValue &at, const std::string &reason);

// "a, b, c"
std::string Join(const std::vector<std::string> &names);

// An object whose members are checked against the names it may have.
class Members {
 public:
  Members(const JsonValue &value, const std::string &what, std::vector<std::string> known);
  const JsonValue &Self() const { return value_; }
  const JsonValue *Get(const std::string &key) const { return value_.Find(key); }
  const JsonValue &Need(const std::string &key) const;
  std::string String(const std::string &key) const { return AsString(Need(key), key); }
  std::optional<std::string> OptString(const std::string &key) const;
  bool Bool(const std::string &key, bool fallback) const;
  uint64_t Number(const std::string &key, uint64_t fallback, uint64_t max) const;
  EFI_GUID Guid(const std::string &key) const;
  const std::string &What() const { return what_; }

  static std::string AsString(const JsonValue &v, const std::string &key);
  // A JSON integer, or a string holding a decimal or 0x-hexadecimal number.
  static uint64_t AsNumber(const JsonValue &v, const std::string &key, uint64_t max);

 private:
  const JsonValue &value_;
  std::string what_;
};

// A device path in its text form; text, when given, receives it as written.
DevicePathBytes ParsePath(const JsonValue &v, const std::string &key, std::string *text = nullptr);

const JsonValue &ArrayOf(const JsonValue &v, const std::string &what);

// "installed": "at-start" (default) or "later" (by an install step).
bool InstalledAtStart(const Members &m);

// The "id" member of an item as written, or "?".
std::string IdText(const JsonValue &item);

}  // namespace platform::dxe::scenario
