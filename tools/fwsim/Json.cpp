/*
 * Builds JSON text by appending to one string. Values, keys and opening brackets all pass through
 * BeforeValue, which keeps one flag per open bracket to decide whether a comma is due. Callers
 * must balance the Begin and End calls and give a key before each value in an object, since
 * nothing here checks either.
 */
#include "Json.h"

#include <cstdio>

namespace fwsim {

std::string JsonWriter::Escape(const std::string &value) {
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up positive for the range test and for %04x.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void JsonWriter::BeforeValue() {
  // Key has already written any comma, so in {"a":1,"b":2} the value 2 adds none.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) text_ += ",";
    first_.back() = false;
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  first_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  text_ += bracket;
  if (!first_.empty()) first_.pop_back();
}

JsonWriter &JsonWriter::Key(const std::string &key) {
  BeforeValue();
  text_ += Escape(key) + ":";
  afterKey_ = true;
  return *this;
}

JsonWriter &JsonWriter::String(const std::string &value) {
  BeforeValue();
  text_ += Escape(value);
  return *this;
}

JsonWriter &JsonWriter::Int(int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter &JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

}  // namespace fwsim
