// Recursive-descent JSON reader (RFC 8259), with positions for every value.
#include "platform/dxe/JsonReader.h"

#include "platform/core/Utf8.h"

namespace platform::dxe {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue &) = default;
JsonValue::JsonValue(JsonValue &&) noexcept = default;
JsonValue &JsonValue::operator=(const JsonValue &) = default;
JsonValue &JsonValue::operator=(JsonValue &&) noexcept = default;
JsonValue::~JsonValue() = default;
namespace {

constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Document(JsonValue &out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    if (pos_ != text_.size()) return Fail("text after the end of the document");
    return true;
  }
  const std::string &Error() const { return error_; }
  const std::string &Reason() const { return reason_; }
  int ErrorLine() const { return errorLine_; }
  int ErrorColumn() const { return errorColumn_; }

 private:
  bool Fail(const std::string &reason) {
    if (!error_.empty()) return false;
    error_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + reason;
    reason_ = reason;
    errorLine_ = line_;
    errorColumn_ = column_;
    return false;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance();
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("unexpected character '" + std::string(1, Peek()) + "'");
    for (size_t i = 0; i < word.size(); ++i) Advance();
    return true;
  }

  bool Value(JsonValue &out, int depth) {
    if (depth > kMaxDepth) return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    out.line = line_;
    out.column = column_;
    if (AtEnd()) return Fail("unexpected end of the document");
    char c = Peek();
    switch (c) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"': out.kind = JsonValue::Kind::String; return String(out.text);
      case 't': out.kind = JsonValue::Kind::Bool; out.boolean = true; return Literal("true");
      case 'f': out.kind = JsonValue::Kind::Bool; out.boolean = false; return Literal("false");
      case 'n': out.kind = JsonValue::Kind::Null; return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        return Fail("unexpected character '" + std::string(1, c) + "'");
    }
  }

  bool Object(JsonValue &out, int depth) {
    out.kind = JsonValue::Kind::Object;
    Advance();  // '{'
    SkipSpace();
    if (Peek() == '}') {
      Advance();
      return true;
    }
    while (true) {
      SkipSpace();
      if (Peek() != '"') return Fail("expected a member name in double quotes");
      int keyLine = line_, keyColumn = column_;
      std::string key;
      if (!String(key)) return false;
      for (const auto &m : out.members) {
        if (m.first == key) {
          line_ = keyLine;
          column_ = keyColumn;
          return Fail("member \"" + key + "\" appears twice");
        }
      }
      SkipSpace();
      if (Peek() != ':') return Fail("expected ':' after the member name");
      Advance();
      SkipSpace();
      JsonValue v;
      if (!Value(v, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(v));
      SkipSpace();
      if (Peek() == ',') {
        Advance();
        continue;
      }
      if (Peek() == '}') {
        Advance();
        return true;
      }
      return Fail("expected ',' or '}' in an object");
    }
  }

  bool Array(JsonValue &out, int depth) {
    out.kind = JsonValue::Kind::Array;
    Advance();  // '['
    SkipSpace();
    if (Peek() == ']') {
      Advance();
      return true;
    }
    while (true) {
      SkipSpace();
      JsonValue v;
      if (!Value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
      SkipSpace();
      if (Peek() == ',') {
        Advance();
        continue;
      }
      if (Peek() == ']') {
        Advance();
        return true;
      }
      return Fail("expected ',' or ']' in an array");
    }
  }

  bool Number(JsonValue &out) {
    out.kind = JsonValue::Kind::Number;
    size_t start = pos_;
    auto digits = [&] {
      size_t n = 0;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
        Advance();
        ++n;
      }
      return n;
    };
    if (Peek() == '-') Advance();
    if (Peek() == '0') {
      Advance();
      if (Peek() >= '0' && Peek() <= '9') return Fail("a number cannot start with 0 (write hexadecimal as a string)");
    } else if (digits() == 0) {
      return Fail("expected digits in a number");
    }
    if (Peek() == '.') {
      Advance();
      if (digits() == 0) return Fail("expected digits after '.'");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (digits() == 0) return Fail("expected digits in the exponent");
    }
    out.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool Hex4(uint32_t &out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = Peek();
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (AtEnd() || d < 0) return Fail("expected four hex digits after \\u");
      out = out * 16 + static_cast<uint32_t>(d);
      Advance();
    }
    return true;
  }


  bool String(std::string &out) {
    Advance();  // opening quote
    out.clear();
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      char c = Peek();
      if (c == '"') {
        Advance();
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string (use \\n, \\t, ...)");
      if (c != '\\') {
        out += c;
        Advance();
        continue;
      }
      Advance();
      if (AtEnd()) return Fail("unterminated string");
      char e = Peek();
      Advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (Peek() != '\\') return Fail("unpaired surrogate in \\u escape");
            Advance();
            if (Peek() != 'u') return Fail("unpaired surrogate in \\u escape");
            Advance();
            if (!Hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return Fail("unpaired surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail("unpaired surrogate in \\u escape");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail(std::string("unknown escape '\\") + e + "'");
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  std::string error_;
  std::string reason_;
  int errorLine_ = 0;
  int errorColumn_ = 0;
};

}  // namespace

const JsonValue *JsonValue::Find(const std::string &key) const {
  for (const auto &m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

const char *JsonValue::KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "?";
}

JsonParse ParseJson(std::string_view text) {
  JsonParse result;
  Reader reader(text);
  if (!reader.Document(result.value)) {
    result.error = reader.Error();
    result.reason = reader.Reason();
    result.line = reader.ErrorLine();
    result.column = reader.ErrorColumn();
    result.value = JsonValue{};
  }
  return result;
}

}  // namespace platform::dxe
