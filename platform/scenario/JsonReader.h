// JSON for scenario files, read with nlohmann-json. Every value remembers
// the line and column where it starts (columns count bytes), so a refusal
// can point at the place in the file. Objects keep their members in file
// order; a repeated key is an error, found in linear time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::dxe {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  // Declared here, defined where JsonValue is complete: its vectors hold
  // JsonValue itself, which some compilers refuse to instantiate earlier.
  JsonValue();
  JsonValue(const JsonValue &);
  JsonValue(JsonValue &&) noexcept;
  JsonValue &operator=(const JsonValue &);
  JsonValue &operator=(JsonValue &&) noexcept;
  ~JsonValue();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                                        // String: the decoded string; Number: the literal as written
  std::vector<JsonValue> items;                            // Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Object, in file order
  int line = 0;
  int column = 0;

  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  bool IsBool() const { return kind == Kind::Bool; }
  bool IsNumber() const { return kind == Kind::Number; }
  // Member of an object, or nullptr.
  const JsonValue *Find(const std::string &key) const;
  static const char *KindName(Kind kind);
};

struct JsonParse {
  JsonValue value;
  std::string error;  // "line L, column C: reason"; empty on success
  std::string reason;
  int line = 0;
  int column = 0;
  bool Ok() const { return error.empty(); }
};

JsonParse ParseJson(std::string_view text);

}  // namespace platform::dxe
