/*
 * Files are read line by line into blocks of named fields, which stay text until a test decodes
 * them with parse_value() or parse_hex(). Paths start from an environment variable that is looked
 * up on each call; when it is not set, a test failure is reported and the result is empty. A
 * malformed line is reported and skipped, so the rest of its file is still read.
 */
#include "support/vector_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  // Without this return, substr() would throw on a text of nothing but space.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool parse_hex(const std::string& text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Both digits are checked first because stoul would throw on "zz" and accept a leading space
    // or sign. The cast keeps negative char values out of isxdigit.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    out->push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

bool parse_value(const std::string& text, Bytes* out) {
  std::string item = text;
  unsigned long repeat = 1;
  const auto at = text.find(" repeated ");
  if (at != std::string::npos) {
    item = trim(text.substr(0, at));
    // Skips the 10 characters of " repeated ". For "61 repeated 3 times" the rest is "3 times",
    // strtoul stops before " times", and the result is 61 61 61.
    const std::string rest = text.substr(at + 10);
    char* end = nullptr;
    repeat = std::strtoul(rest.c_str(), &end, 10);
    if (trim(end) != "times") return false;
  }
  // parse_hex() appends and may stop halfway, so the item is decoded apart and *out stays
  // untouched on failure.
  Bytes one;
  if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
    one.assign(item.begin() + 1, item.end() - 1);
  } else if (!parse_hex(item, &one)) {
    return false;
  }
  out->clear();
  for (unsigned long i = 0; i < repeat; ++i) out->insert(out->end(), one.begin(), one.end());
  return true;
}

std::string to_hex(const unsigned char* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

namespace {

void read_file(const std::filesystem::path& path, std::vector<VectorBlock>* blocks) {
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return;
  }
  VectorBlock current;
  // Blocks without fields are dropped, so several blank lines in a row act as one separator.
  auto close = [&] {
    if (!current.fields.empty()) blocks->push_back(current);
    current = VectorBlock{};
  };
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string text = trim(raw);
    if (text.empty()) {
      close();
      continue;
    }
    // A comment line does not end the block around it.
    if (text[0] == '#') continue;
    // The first " = " splits the line, so a value may contain another. The line is already
    // trimmed, so an empty value has to be written as "" in quotes.
    const auto eq = text.find(" = ");
    if (eq == std::string::npos) {
      ADD_FAILURE() << path.filename().string() << ":" << line << ": no ' = '";
      continue;
    }
    if (current.fields.empty()) current.where = path.filename().string() + ":" + std::to_string(line);
    current.fields.push_back(VectorField{text.substr(0, eq), trim(text.substr(eq + 3)), line});
  }
  // The last block may end with the file instead of a blank line.
  close();
}

// $KESTRAV_TEST_DATA, or null (reported) when it is not set.
const char* data_root() {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  if (root == nullptr) ADD_FAILURE() << "KESTRAV_TEST_DATA is not set";
  return root;
}

}  // namespace

std::vector<VectorBlock> read_vector_files(const std::string& folder) {
  std::vector<VectorBlock> blocks;
  const char* root = data_root();
  if (root == nullptr) return blocks;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception and is reported after the loop.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / folder, error)) {
    if (entry.path().extension() == ".txt" && entry.path().filename() != "README.txt") {
      files.push_back(entry.path());
    }
  }
  if (error) ADD_FAILURE() << "cannot list " << folder << ": " << error.message();
  // Directory order is unspecified; sorting gives the blocks the same order in every run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) read_file(file, &blocks);
  return blocks;
}

std::vector<VectorBlock> read_vector_file(const std::string& name) {
  std::vector<VectorBlock> blocks;
  const char* root = data_root();
  if (root == nullptr) return blocks;
  read_file(std::filesystem::path(root) / name, &blocks);
  return blocks;
}

std::string test_data_path(const std::string& name) {
  const char* root = data_root();
  if (root == nullptr) return "";
  return (std::filesystem::path(root) / name).string();
}

std::string read_data_file(const std::string& name) {
  const char* root = data_root();
  if (root == nullptr) return "";
  // Binary mode keeps line ends and other bytes exactly as stored.
  std::ifstream in(std::filesystem::path(root) / name, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << name;
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first field of that name wins, and an absent field looks the same as an empty one.
std::string field_of(const VectorBlock& block, const std::string& name) {
  for (const VectorField& f : block.fields) {
    if (f.name == name) return f.value;
  }
  return "";
}

}  // namespace testing_support
