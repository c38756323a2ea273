// The known-answer files under $KESTRAV_TEST_DATA: blocks of "field = value" lines, one
// vector a block, blocks separated by blank lines, "#" starting a comment line. Values are
// hex digits or "quoted text", either optionally followed by "repeated N times".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<unsigned char>;

struct VectorField {
  std::string name;
  std::string value;
  int line = 0;
};

struct VectorBlock {
  std::string where;  // file:line of the block's first field
  std::vector<VectorField> fields;
};

std::string trim(const std::string& text);
// Appends the bytes of an even run of hex digits; false on anything else.
bool parse_hex(const std::string& text, Bytes* out);
// Replaces *out with the bytes of a value (hex or quoted text, optionally repeated).
bool parse_value(const std::string& text, Bytes* out);
std::string to_hex(const unsigned char* bytes, std::size_t length);
inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Every block of every *.txt file (README.txt aside) in $KESTRAV_TEST_DATA/<folder>, files
// in name order. A missing folder or a line without " = " is reported through GoogleTest.
std::vector<VectorBlock> read_vector_files(const std::string& folder);
// The blocks of one file, named relative to $KESTRAV_TEST_DATA.
std::vector<VectorBlock> read_vector_file(const std::string& name);
// The whole of a file named relative to $KESTRAV_TEST_DATA; a missing file is reported
// through GoogleTest and gives "".
std::string read_data_file(const std::string& name);
// The path of a file named relative to $KESTRAV_TEST_DATA ("" when that is not set).
std::string test_data_path(const std::string& name);
// The value of the block's field, "" when it has none.
std::string field_of(const VectorBlock& block, const std::string& name);

}  // namespace testing_support
