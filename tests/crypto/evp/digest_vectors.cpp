#include "crypto/evp/digest_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

bool parse_hex(const std::string& text, std::vector<unsigned char>* out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

// "quoted text", hex digits, or either followed by "repeated N times".
bool parse_value(const std::string& text, std::vector<unsigned char>* out) {
  std::string item = text;
  unsigned long repeat = 1;
  const auto at = text.find(" repeated ");
  if (at != std::string::npos) {
    item = trim(text.substr(0, at));
    const std::string rest = text.substr(at + 10);
    char* end = nullptr;
    repeat = std::strtoul(rest.c_str(), &end, 10);
    if (trim(end) != "times") return false;
  }
  std::vector<unsigned char> one;
  if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
    one.assign(item.begin() + 1, item.end() - 1);
  } else if (!parse_hex(item, &one)) {
    return false;
  }
  out->clear();
  for (unsigned long i = 0; i < repeat; ++i) out->insert(out->end(), one.begin(), one.end());
  return true;
}

void load_file(const std::filesystem::path& path, std::vector<DigestVector>* vectors) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  DigestVector current;
  bool open = false;
  auto close = [&](int line) {
    if (!open) return;
    EXPECT_TRUE(current.digest != nullptr && !current.expect.empty())
        << current.where << ": incomplete vector ending at line " << line;
    if (current.digest != nullptr && !current.expect.empty()) vectors->push_back(current);
    current = DigestVector{};
    open = false;
  };
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string text = trim(raw);
    if (text.empty()) {
      close(line);
      continue;
    }
    if (text[0] == '#') continue;
    const auto eq = text.find(" = ");
    ASSERT_NE(eq, std::string::npos) << path << ":" << line << ": no ' = '";
    const std::string field = text.substr(0, eq);
    const std::string value = trim(text.substr(eq + 3));
    if (!open) {
      current.where = path.filename().string() + ":" + std::to_string(line);
      open = true;
    }
    bool ok = true;
    if (field == "digest" || field == "hmac") {
      current.hmac = field == "hmac";
      current.algorithm = value;
      current.digest = digest_for_name(value);
      ok = current.digest != nullptr;
    } else if (field == "key") {
      ok = parse_value(value, &current.key);
    } else if (field == "message") {
      ok = parse_value(value, &current.message);
    } else if (field == "expect" || field == "expect-prefix") {
      current.prefix_only = field == "expect-prefix";
      ok = parse_hex(value, &current.expect);
    } else {
      ok = false;
    }
    ASSERT_TRUE(ok) << path << ":" << line << ": cannot read '" << text << "'";
  }
  close(0);
}

}  // namespace

const EVP_MD* digest_for_name(const std::string& name) {
  static const std::map<std::string, const EVP_MD*> kByName = {
      {"md2", EVP_md2()},       {"md5", EVP_md5()},       {"sha1", EVP_sha1()},     {"sha224", EVP_sha224()},
      {"sha256", EVP_sha256()}, {"sha384", EVP_sha384()}, {"sha512", EVP_sha512()},
  };
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

std::vector<DigestVector> load_digest_vectors() {
  std::vector<DigestVector> vectors;
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  EXPECT_NE(root, nullptr) << "KESTRAV_TEST_DATA is not set";
  if (root == nullptr) return vectors;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "digest")) {
    if (entry.path().extension() == ".txt" && entry.path().filename() != "README.txt")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) load_file(file, &vectors);
  return vectors;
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
