#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool value(Json* out) {
    skip();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out->kind = Json::Kind::kString;
      return string(&out->text);
    }
    if (word("true")) {
      out->kind = Json::Kind::kBool;
      out->boolean = true;
      return true;
    }
    if (word("false")) {
      out->kind = Json::Kind::kBool;
      return true;
    }
    if (word("null")) return true;
    char* end = nullptr;
    out->number = std::strtod(text_.c_str() + at_, &end);
    if (end == text_.c_str() + at_) return false;
    out->kind = Json::Kind::kNumber;
    at_ = static_cast<std::size_t>(end - text_.c_str());
    return true;
  }

  bool done() {
    skip();
    return at_ == text_.size();
  }

 private:
  void skip() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool word(const char* w) {
    const std::string s(w);
    if (text_.compare(at_, s.size(), s) != 0) return false;
    at_ += s.size();
    return true;
  }
  bool take(char c) {
    skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        c = text_[at_++];
        switch (c) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'u': {
            // The vector files use \u only for ASCII.
            if (at_ + 4 > text_.size()) return false;
            c = static_cast<char>(std::stoul(text_.substr(at_, 4), nullptr, 16));
            at_ += 4;
            break;
          }
          default:
            break;  // '"', '\\', '/'
        }
      }
      out->push_back(c);
    }
    return take('"');
  }
  bool array(Json* out) {
    out->kind = Json::Kind::kArray;
    take('[');
    if (take(']')) return true;
    do {
      out->items.emplace_back();
      if (!value(&out->items.back())) return false;
    } while (take(','));
    return take(']');
  }
  bool object(Json* out) {
    out->kind = Json::Kind::kObject;
    take('{');
    if (take('}')) return true;
    do {
      skip();
      std::string name;
      if (!string(&name) || !take(':')) return false;
      if (!value(&out->members[name])) return false;
    } while (take(','));
    return take('}');
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& name) const {
  static const Json kNull;
  const auto it = members.find(name);
  return it == members.end() ? kNull : it->second;
}

std::string test_data_path(const std::string& relative) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/" + relative;
}

bool read_json_file(const std::string& path, Json* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  Reader reader(text);
  if (!reader.value(out) || !reader.done()) {
    ADD_FAILURE() << "not JSON: " << path;
    return false;
  }
  return true;
}

}  // namespace testing_support
