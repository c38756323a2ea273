// A small JSON reader for the vector files (Wycheproof): objects, arrays, strings with the
// plain escapes, numbers, true, false and null. Enough for test data, not a general parser.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // The member of that name, or a shared null value.
  const Json& operator[](const std::string& name) const;
  bool has(const std::string& name) const { return members.count(name) != 0; }
};

// The file's whole value; false (with a GoogleTest failure) when it cannot be read.
bool read_json_file(const std::string& path, Json* out);
// The text of $KESTRAV_TEST_DATA/<relative>.
std::string test_data_path(const std::string& relative);

}  // namespace testing_support
