// The one runner of the cipher known answers in $KESTRAV_TEST_DATA/cipher (the format is in
// the README there). Each vector is checked in both directions, through one context that
// is reused after each final call, with the input fed whole, split at every offset, one
// byte at a time, in place, from misaligned buffers and through the raw EVP_Cipher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct CipherVector {
  std::string where;
  std::string name;
  const EVP_CIPHER* cipher = nullptr;
  Bytes key;
  Bytes iv;
  int bits = 0;
  int skip = 0;
  Bytes plaintext;
  Bytes ciphertext;
};

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

bool parse_hex(const std::string& text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    out->push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Hex digits or "quoted text", optionally followed by "repeated N times".
bool parse_value(const std::string& text, Bytes* out) {
  std::string item = text;
  unsigned long repeat = 1;
  const auto at = text.find(" repeated ");
  if (at != std::string::npos) {
    item = trim(text.substr(0, at));
    char* end = nullptr;
    const std::string rest = text.substr(at + 10);
    repeat = std::strtoul(rest.c_str(), &end, 10);
    if (trim(end) != "times") return false;
  }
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

void load_file(const std::filesystem::path& path, std::vector<CipherVector>* vectors) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  CipherVector current;
  bool open = false;
  auto close = [&]() {
    if (!open) return;
    const bool complete = current.cipher != nullptr && !current.plaintext.empty() &&
                          current.plaintext.size() == current.ciphertext.size();
    EXPECT_TRUE(complete) << current.where << ": incomplete vector";
    if (complete) vectors->push_back(current);
    current = CipherVector{};
    open = false;
  };
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string text = trim(raw);
    if (text.empty()) {
      close();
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
    if (field == "cipher") {
      current.name = value;
      current.cipher = cipher_for_name(value);
      ok = current.cipher != nullptr;
    } else if (field == "key") {
      ok = parse_value(value, &current.key);
    } else if (field == "iv") {
      ok = parse_value(value, &current.iv);
    } else if (field == "bits") {
      current.bits = std::stoi(value);
    } else if (field == "skip") {
      current.skip = std::stoi(value);
    } else if (field == "plaintext") {
      ok = parse_value(value, &current.plaintext);
    } else if (field == "ciphertext") {
      ok = parse_value(value, &current.ciphertext);
    } else {
      ok = false;
    }
    EXPECT_TRUE(ok) << path << ":" << line << ": bad field '" << field << "'";
  }
  close();
}

std::vector<CipherVector> load_vectors() {
  std::vector<CipherVector> vectors;
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  if (root == nullptr) {
    ADD_FAILURE() << "KESTRAV_TEST_DATA is not set";
    return vectors;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "cipher")) {
    if (entry.path().extension() == ".txt" && entry.path().filename() != "README.txt")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) load_file(file, &vectors);
  return vectors;
}

std::string hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Runs one message through the context, which already holds the cipher and key.
class Runner {
 public:
  Runner(const CipherVector& v, int encrypt) : v_(v), encrypt_(encrypt) {
    EVP_CIPHER_CTX_init(&ctx_);
    ok_ = EVP_CipherInit_ex(&ctx_, v.cipher, nullptr, nullptr, nullptr, encrypt) == 1;
    if (ok_ && static_cast<int>(v.key.size()) != EVP_CIPHER_key_length(v.cipher)) {
      ok_ = EVP_CIPHER_CTX_set_key_length(&ctx_, static_cast<int>(v.key.size())) == 1;
    }
    if (ok_ && v.bits != 0) ok_ = EVP_CIPHER_CTX_ctrl(&ctx_, EVP_CTRL_SET_RC2_KEY_BITS, v.bits, nullptr) == 1;
    if (ok_) ok_ = EVP_CIPHER_CTX_set_padding(&ctx_, 0) == 1;
  }
  ~Runner() { EVP_CIPHER_CTX_cleanup(&ctx_); }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  bool ok() const { return ok_; }

  // A new message: the first one sets the key; later ones only restart from the IV, which
  // reuses the key schedule, except for RC4, whose state is the stream itself.
  bool start() {
    const bool stream = (EVP_CIPHER_flags(v_.cipher) & EVP_CIPH_MODE) == EVP_CIPH_STREAM;
    const unsigned char* key = (!keyed_ || stream) ? v_.key.data() : nullptr;
    const unsigned char* iv = v_.iv.empty() ? nullptr : v_.iv.data();
    if (EVP_CipherInit_ex(&ctx_, nullptr, nullptr, key, iv, -1) != 1) return false;
    keyed_ = true;
    if (v_.skip > 0) {
      Bytes discard(static_cast<std::size_t>(v_.skip));
      if (EVP_Cipher(&ctx_, discard.data(), discard.data(), v_.skip) != 1) return false;
    }
    return true;
  }

  // Feeds the input in the given pieces. in_place runs it in the output buffer, the output
  // trailing the input as a caller's cursor would.
  Bytes pieces(const Bytes& input, const std::vector<std::size_t>& sizes, bool in_place) {
    Bytes out(input.size());
    if (in_place) out = input;
    if (!start()) return {};
    std::size_t read = 0;
    std::size_t written = 0;
    for (std::size_t size : sizes) {
      int n = -1;
      const unsigned char* from = (in_place ? out.data() : input.data()) + read;
      if (EVP_CipherUpdate(&ctx_, out.data() + written, &n, from, static_cast<int>(size)) != 1) return {};
      read += size;
      written += static_cast<std::size_t>(n);
      if (written > read) return {};
    }
    int n = -1;
    if (EVP_CipherFinal_ex(&ctx_, out.data() + written, &n) != 1) return {};
    written += static_cast<std::size_t>(n);
    out.resize(written);
    return out;
  }

  // From buffers that start one and three bytes past an aligned address.
  Bytes misaligned(const Bytes& input) {
    Bytes in_buffer(input.size() + 1);
    Bytes out_buffer(input.size() + 3);
    std::copy(input.begin(), input.end(), in_buffer.begin() + 1);
    if (!start()) return {};
    int n = -1;
    int m = -1;
    if (EVP_CipherUpdate(&ctx_, out_buffer.data() + 3, &n, in_buffer.data() + 1,
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(&ctx_, out_buffer.data() + 3 + n, &m) != 1) {
      return {};
    }
    return Bytes(out_buffer.begin() + 3, out_buffer.begin() + 3 + n + m);
  }

  Bytes raw(const Bytes& input) {
    Bytes out(input.size());
    if (!start()) return {};
    if (EVP_Cipher(&ctx_, out.data(), input.data(), static_cast<int>(input.size())) != 1) return {};
    return out;
  }

 private:
  const CipherVector& v_;
  int encrypt_;
  EVP_CIPHER_CTX ctx_;
  bool ok_ = false;
  bool keyed_ = false;
};

void check(const CipherVector& v, int encrypt) {
  const Bytes& input = encrypt != 0 ? v.plaintext : v.ciphertext;
  const Bytes& expect = encrypt != 0 ? v.ciphertext : v.plaintext;
  SCOPED_TRACE(v.where + " " + v.name + (encrypt != 0 ? " encrypt" : " decrypt"));
  Runner runner(v, encrypt);
  ASSERT_TRUE(runner.ok());
  const std::size_t n = input.size();
  EXPECT_EQ(hex(runner.pieces(input, {n}, false)), hex(expect));
  EXPECT_EQ(hex(runner.raw(input)), hex(expect));
  EXPECT_EQ(hex(runner.misaligned(input)), hex(expect));
  EXPECT_EQ(hex(runner.pieces(input, std::vector<std::size_t>(n, 1), false)), hex(expect)) << "byte by byte";
  for (std::size_t split = 0; split <= n; ++split) {
    for (bool in_place : {false, true}) {
      EXPECT_EQ(hex(runner.pieces(input, {split, n - split}, in_place)), hex(expect))
          << "split at " << split << (in_place ? " in place" : "");
    }
  }
}

TEST(CipherVectors, EveryVectorBothWays) {
  const std::vector<CipherVector> vectors = load_vectors();
  ASSERT_FALSE(vectors.empty());
  for (const CipherVector& v : vectors) {
    check(v, 1);
    check(v, 0);
  }
  EXPECT_EQ(ERR_get_error(), 0UL);
}

}  // namespace
