// A small streaming JSON writer for --json output: keeps commas and nesting
// right and escapes strings, so commands only say what they print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

class JsonWriter {
 public:
  JsonWriter &BeginObject() { Open('{'); return *this; }
  JsonWriter &EndObject() { Close('}'); return *this; }
  JsonWriter &BeginArray() { Open('['); return *this; }
  JsonWriter &EndArray() { Close(']'); return *this; }
  JsonWriter &Key(const std::string &key);
  JsonWriter &String(const std::string &value);
  JsonWriter &Int(int64_t value);
  JsonWriter &Bool(bool value);
  JsonWriter &Null();
  JsonWriter &Field(const std::string &key, const std::string &value) { return Key(key).String(value); }
  JsonWriter &Field(const std::string &key, const char *value) { return Key(key).String(value); }
  JsonWriter &Field(const std::string &key, int64_t value) { return Key(key).Int(value); }
  JsonWriter &Field(const std::string &key, bool value) { return Key(key).Bool(value); }
  const std::string &Text() const { return text_; }
  static std::string Escape(const std::string &value);

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  std::string text_;
  std::vector<bool> first_;  // per nesting level: no element written yet
  bool afterKey_ = false;
};

}  // namespace fwsim
