// A small JSON reader for the test vectors published as JSON (Project Wycheproof): the
// whole of RFC 8259 except that numbers are kept as their text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // The text of a string or a number ("" for other kinds).
  const std::string& text() const { return text_; }
  bool boolean() const { return boolean_; }
  long integer() const;
  const std::vector<JsonValue>& items() const { return items_; }
  // The member of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  bool has(const std::string& name) const { return members_.count(name) != 0; }

  // Parses a whole document; false (with *error set) when it is not JSON.
  static bool parse(const std::string& text, JsonValue* out, std::string* error);

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

// A file under $KESTRAV_TEST_DATA, parsed; failures are reported through GoogleTest.
JsonValue read_json_file(const std::string& name);

}  // namespace testing_support
