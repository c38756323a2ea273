/*
 * A recursive-descent parser moves a single offset forward through the text and fills a tree of
 * JsonValue in place. The next character selects the rule, and objects and arrays recurse for
 * their children. A rule that fails returns false, which its callers pass straight up, while the
 * first message is kept for the caller of the parse. The file reader turns that message into a
 * test failure.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/vector_file.h"

namespace testing_support {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  bool document(JsonValue* out) {
    if (!value(out, 0)) return false;
    skip_space();
    // Only space may follow the value: "1 2" fails at offset 2.
    return at_ == text_.size() || fail("text after the value");
  }
  const std::string& error() const { return error_; }

 private:
  // The outermost value has depth 0, so depth 64 still parses and 65 fails. This bounds the
  // recursion on the call stack.
  static constexpr int kMaxDepth = 64;

  bool fail(const std::string& what) {
    // The first message is the one nearest the cause: when string() fails inside a member name,
    // "bad member name" does not replace its message.
    if (error_.empty()) error_ = what + " at offset " + std::to_string(at_);
    return false;
  }
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Skips space even when the character does not match, but consumes the character only when it
  // does.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool literal(const char* word) {
    const std::string w(word);
    // compare() stops at the end of the text, so a cut-off "tru" is merely unequal and nothing is
    // read past the end.
    if (text_.compare(at_, w.size(), w) != 0) return fail("bad literal");
    at_ += w.size();
    return true;
  }

  bool value(JsonValue* out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip_space();
    if (at_ >= text_.size()) return fail("missing value");
    switch (text_[at_]) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        out->kind_ = JsonValue::Kind::kString;
        return string(&out->text_);
      case 't':
        out->kind_ = JsonValue::Kind::kBool;
        out->boolean_ = true;
        return literal("true");
      case 'f':
        out->kind_ = JsonValue::Kind::kBool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kObject;
    ++at_;
    // The empty object is settled before the loop, so a comma must be followed by another member:
    // {"a":1,} fails with "bad member name".
    if (take('}')) return true;
    do {
      skip_space();
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(&name)) return fail("bad member name");
      if (!take(':')) return fail("missing ':'");
      if (!value(&out->members_[name], depth + 1)) return false;
    } while (take(','));
    return take('}') || fail("missing '}'");
  }

  bool array(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kArray;
    ++at_;
    if (take(']')) return true;
    do {
      // The element is added first and filled in place. Nested values grow their own vectors, so
      // the pointer to it stays valid during the call.
      out->items_.emplace_back();
      if (!value(&out->items_.back(), depth + 1)) return false;
    } while (take(','));
    return take(']') || fail("missing ']'");
  }

  bool number(JsonValue* out) {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string("+-0123456789.eE").find(text_[at_]) != std::string::npos) ++at_;
    // value() sends every other first character here, so an empty run means that no value starts
    // at this offset, as after the comma in [1,].
    if (at_ == start) return fail("unexpected character");
    out->kind_ = JsonValue::Kind::kNumber;
    out->text_ = text_.substr(start, at_ - start);
    return true;
  }

  // Appends one code point in one to four bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
  static void put_utf8(unsigned long c, std::string* out) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool hex4(unsigned long* out) {
    if (at_ + 4 > text_.size()) return fail("short \\u escape");
    char* end = nullptr;
    const std::string digits = text_.substr(at_, 4);
    *out = std::strtoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + 4) return fail("bad \\u escape");
    at_ += 4;
    return true;
  }

  // Expects at_ on the opening quote and, on success, leaves it just past the closing one.
  bool string(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      // A backslash as the last character ends the loop and is reported as an unterminated string.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          unsigned long c1 = 0;
          if (!hex4(&c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            unsigned long c2 = 0;
            if (!hex4(&c2)) return false;
            // Joins a surrogate pair, ten bits from each half: D83D and DE00 give 0x10000 + 0xF400
            // + 0x200 = 0x1F600.
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          put_utf8(c1, out);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  // A reference, so the caller's text must outlive the parser.
  const std::string& text_;
  std::size_t at_ = 0;
  std::string error_;
};

// Conversion stops at the first character that is no digit: "12.5" gives 12, and a value without
// text gives 0.
long JsonValue::integer() const { return std::strtol(text_.c_str(), nullptr, 10); }

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // One static null serves every missing name, so the returned reference stays valid and lookups
  // can be chained: v["a"]["b"] is null when "a" is absent.
  static const JsonValue kNull;
  const auto found = members_.find(name);
  return found == members_.end() ? kNull : found->second;
}

// The parser fills *out as it goes, so after a failure it may hold part of the tree.
bool JsonValue::parse(const std::string& text, JsonValue* out, std::string* error) {
  JsonParser parser(text);
  *out = JsonValue();
  if (parser.document(out)) return true;
  if (error != nullptr) *error = parser.error();
  return false;
}

JsonValue read_json_file(const std::string& name) {
  JsonValue value;
  std::string error;
  const std::string text = read_data_file(name);
  // read_data_file() has already reported a file it cannot read and given "", so parsing that
  // would only add a second failure.
  if (!text.empty() && !JsonValue::parse(text, &value, &error)) ADD_FAILURE() << name << ": " << error;
  return value;
}

}  // namespace testing_support
