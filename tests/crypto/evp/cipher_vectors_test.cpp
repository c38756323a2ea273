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
#include "support/vector_file.h"

namespace {

using testing_support::Bytes;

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

std::vector<CipherVector> load_vectors() {
  using testing_support::parse_value;
  std::vector<CipherVector> vectors;
  for (const auto& block : testing_support::read_vector_files("cipher")) {
    CipherVector v;
    v.where = block.where;
    for (const auto& field : block.fields) {
      bool ok = true;
      if (field.name == "cipher") {
        v.name = field.value;
        v.cipher = cipher_for_name(field.value);
        ok = v.cipher != nullptr;
      } else if (field.name == "key") {
        ok = parse_value(field.value, &v.key);
      } else if (field.name == "iv") {
        ok = parse_value(field.value, &v.iv);
      } else if (field.name == "bits") {
        v.bits = std::stoi(field.value);
      } else if (field.name == "skip") {
        v.skip = std::stoi(field.value);
      } else if (field.name == "plaintext") {
        ok = parse_value(field.value, &v.plaintext);
      } else if (field.name == "ciphertext") {
        ok = parse_value(field.value, &v.ciphertext);
      } else {
        ok = false;
      }
      EXPECT_TRUE(ok) << block.where << " (line " << field.line << "): bad field '" << field.name << "'";
    }
    const bool complete =
        v.cipher != nullptr && !v.plaintext.empty() && v.plaintext.size() == v.ciphertext.size();
    EXPECT_TRUE(complete) << v.where << ": incomplete vector";
    if (complete) vectors.push_back(v);
  }
  return vectors;
}

std::string hex(const Bytes& bytes) { return testing_support::to_hex(bytes); }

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
