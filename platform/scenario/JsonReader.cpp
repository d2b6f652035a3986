// JSON (RFC 8259) read by nlohmann-json's SAX parser over an input that
// counts what the parser consumed, so every value gets the line and column
// where it starts and every refusal the place it points at.
#include "platform/scenario/JsonReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace platform::dxe {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue &) = default;
JsonValue::JsonValue(JsonValue &&) noexcept = default;
JsonValue &JsonValue::operator=(const JsonValue &) = default;
JsonValue &JsonValue::operator=(JsonValue &&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

constexpr size_t kMaxDepth = 64;

// What the parser has consumed of the text: a byte count and the start of
// every line it has read into.
struct Consumed {
  size_t bytes = 0;
  std::vector<size_t> lineStarts{0};
};

// A byte iterator that records, as the parser advances it, how far it got.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = const char &;

  CountingIterator(const char *at, const char *base, Consumed *consumed) : at_(at), base_(base), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator &operator++() {
    if (*at_ == '\n') consumed_->lineStarts.push_back(static_cast<size_t>(at_ - base_) + 1);
    ++at_;
    consumed_->bytes = static_cast<size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator &other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator &other) const { return at_ != other.at_; }

 private:
  const char *at_;
  const char *base_;
  Consumed *consumed_;
};

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Builds the JsonValue tree from the parser's events. Each event comes
// right after its token was read, so the token's start is found by looking
// back from what was consumed (a number's end may include one byte read
// ahead). Members are checked for repeats with a hash per open object.
class Builder {
 public:
  using json = nlohmann::json;

  Builder(std::string_view text, const Consumed &consumed) : text_(text), consumed_(consumed) {}

  bool null() { return Scalar(Place(JsonValue::Kind::Null, consumed_.bytes - 4)); }
  bool boolean(bool value) {
    JsonValue *v = Place(JsonValue::Kind::Bool, consumed_.bytes - (value ? 4 : 5));
    v->boolean = value;
    return Scalar(v);
  }
  bool number_integer(json::number_integer_t) { return Number(); }
  bool number_unsigned(json::number_unsigned_t) { return Number(); }
  bool number_float(json::number_float_t, const json::string_t &) { return Number(); }
  bool string(json::string_t &value) {
    JsonValue *v = Place(JsonValue::Kind::String, StringStart(consumed_.bytes));
    v->text = std::move(value);
    return Scalar(v);
  }
  bool binary(json::binary_t &) { return Fail(consumed_.bytes, "binary values are not JSON"); }

  bool start_object(size_t) { return Open(JsonValue::Kind::Object); }
  bool start_array(size_t) { return Open(JsonValue::Kind::Array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(json::string_t &name) {
    size_t at = StringStart(consumed_.bytes);
    auto [first, fresh] = keys_.back().emplace(name, Line(at));
    if (!fresh)
      return Fail(at, "member \"" + name + "\" appears twice (first on line " + std::to_string(first->second) + ")");
    key_ = std::move(name);
    return true;
  }

  bool parse_error(size_t position, const std::string &, const nlohmann::detail::exception &ex) {
    // nlohmann counts the end of the input as one byte read; the reason is
    // its message without its own position prefix.
    std::string what = ex.what();
    size_t colon = what.find(": ", what.find("column"));
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    // A token that could not be read: point at the byte that broke it (the
    // bytes it read are left out: they may hold anything). A token read but
    // not expected there: point at its start.
    size_t lastRead = reason.find("; last read: '");
    if (lastRead != std::string::npos) return Fail(position - 1, reason.substr(0, lastRead));
    return Fail(TokenStart(position), reason);
  }

  bool Fail(size_t offset, const std::string &reason) {
    if (failed_) return false;
    failed_ = true;
    reason_ = reason;
    errorLine_ = Line(std::min(offset, text_.size()));
    errorColumn_ = Column(std::min(offset, text_.size()));
    return false;
  }
  JsonValue &Root() { return root_; }
  const std::string &Reason() const { return reason_; }
  bool Failed() const { return failed_; }
  int ErrorLine() const { return errorLine_; }
  int ErrorColumn() const { return errorColumn_; }

 private:
  int Line(size_t offset) const {
    auto after = std::upper_bound(consumed_.lineStarts.begin(), consumed_.lineStarts.end(), offset);
    return static_cast<int>(after - consumed_.lineStarts.begin());
  }
  int Column(size_t offset) const {
    auto after = std::upper_bound(consumed_.lineStarts.begin(), consumed_.lineStarts.end(), offset);
    return static_cast<int>(offset - *(after - 1)) + 1;
  }

  // The start of the token that ends at end (past the text: the end of the
  // input).
  size_t TokenStart(size_t end) const {
    if (end == 0) return 0;
    if (end > text_.size()) return text_.size();
    char last = text_[end - 1];
    if (last == '"') return StringStart(end);
    size_t start = end - 1;
    if (last >= 'a' && last <= 'z') {
      while (start > 0 && text_[start - 1] >= 'a' && text_[start - 1] <= 'z') --start;
    } else if (IsNumberChar(last)) {
      while (start > 0 && IsNumberChar(text_[start - 1])) --start;
    }
    return start;
  }

  // The opening quote of the string whose closing quote ends at end: the
  // nearest '"' before it not escaped by an odd run of backslashes.
  size_t StringStart(size_t end) const {
    size_t at = end - 1;  // the closing quote
    while (at > 0) {
      --at;
      if (text_[at] != '"') continue;
      size_t slashes = 0;
      while (at > slashes && text_[at - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) return at;
    }
    return 0;
  }

  bool Number() {
    size_t end = consumed_.bytes;
    if (end > 0 && !IsNumberChar(text_[end - 1])) --end;  // the byte read ahead
    size_t start = end;
    while (start > 0 && IsNumberChar(text_[start - 1])) --start;
    JsonValue *v = Place(JsonValue::Kind::Number, start);
    v->text = std::string(text_.substr(start, end - start));
    return Scalar(v);
  }

  // A new value at offset, in the open container (or as the document).
  JsonValue *Place(JsonValue::Kind kind, size_t offset) {
    JsonValue *v;
    if (open_.empty()) {
      v = &root_;
    } else if (open_.back()->IsArray()) {
      v = &open_.back()->items.emplace_back();
    } else {
      v = &open_.back()->members.emplace_back(std::move(key_), JsonValue{}).second;
    }
    v->kind = kind;
    v->line = Line(offset);
    v->column = Column(offset);
    return v;
  }
  static bool Scalar(JsonValue *) { return true; }

  // A container stays where it is while it is open: its parent gains no
  // element until it is closed.
  bool Open(JsonValue::Kind kind) {
    size_t at = consumed_.bytes - 1;
    if (open_.size() > kMaxDepth) return Fail(at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    open_.push_back(Place(kind, at));
    if (kind == JsonValue::Kind::Object) keys_.emplace_back();
    return true;
  }
  bool Close() {
    if (open_.back()->IsObject()) keys_.pop_back();
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  const Consumed &consumed_;
  JsonValue root_;
  std::vector<JsonValue *> open_;
  std::vector<std::unordered_map<std::string, int>> keys_;
  std::string key_;
  bool failed_ = false;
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
  // nlohmann-json ends the input at a NUL byte and would ignore what follows
  // it; no JSON text holds one, so it is refused where it is.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    size_t lineStart = before.rfind('\n');
    result.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    result.column = static_cast<int>(nul - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1;
    result.reason = "NUL byte in the text";
    result.error =
        "line " + std::to_string(result.line) + ", column " + std::to_string(result.column) + ": " + result.reason;
    return result;
  }
  Consumed consumed;
  Builder builder(text, consumed);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), text.data(), &consumed);
  bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (ok && !builder.Failed()) {
    result.value = std::move(builder.Root());
    return result;
  }
  if (!builder.Failed()) builder.Fail(consumed.bytes, "the document could not be read");
  result.reason = builder.Reason();
  result.line = builder.ErrorLine();
  result.column = builder.ErrorColumn();
  result.error =
      "line " + std::to_string(result.line) + ", column " + std::to_string(result.column) + ": " + result.reason;
  return result;
}

}  // namespace platform::dxe
