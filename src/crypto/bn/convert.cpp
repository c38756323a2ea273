// Conversions between numbers and big-endian bytes, decimal text and hexadecimal text.
#include <climits>
#include <cstdint>

#include "crypto/bio/bio.h"
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

constexpr BN_WORD kDecimalChunk = 1000000000;  // nine digits, the most a word holds
constexpr int kDecimalChunkDigits = 9;
// A run of digits this long cannot be a number of fewer than BN_MAX_WORDS words, and
// counting no further keeps every size computed from the count inside an int.
constexpr int kMaxDigits = INT_MAX / 4;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Parses the sign and counts the digit run; 0 when the text has no digits.
template <typename IsDigit>
int count_digits(const char* text, bool* negative, const char** digits, IsDigit is_digit) {
  *negative = *text == '-';
  *digits = text + (*negative ? 1 : 0);
  int count = 0;
  while (count < kMaxDigits && is_digit((*digits)[count])) ++count;
  return count;
}

char* copy_text(const char* text, int size, int function) {
  auto* out = static_cast<char*>(KV_ALLOC(size));
  if (out == nullptr) {
    KV_BN_ERR(function, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  for (int i = 0; i < size; ++i) out[i] = text[i];
  return out;
}

// The number a parse fills: the caller's, emptied, or a new one.
BIGNUM* parse_target(BIGNUM** r) {
  if (*r == nullptr) return BN_new();
  (*r)->used = 0;
  (*r)->negative = 0;
  return *r;
}

}  // namespace

BIGNUM* BN_bin2bn(const unsigned char* bytes, int length, BIGNUM* r) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  BIGNUM* made = nullptr;
  if (r == nullptr) {
    r = made = BN_new();
    if (r == nullptr) return nullptr;
  }
  r->negative = 0;
  if (length == 0) {
    r->used = 0;
    return r;
  }
  const int words = (length - 1) / BN_WORD_BYTES + 1;
  if (bn_wexpand(r, words) == nullptr) {
    BN_free(made);
    return nullptr;
  }
  r->used = words;
  // The first word takes the bytes left over by whole words.
  int left_in_word = (length - 1) % BN_WORD_BYTES;
  int index = words;
  BN_WORD w = 0;
  for (int i = 0; i < length; ++i) {
    w = (w << 8) | bytes[i];
    if (left_in_word-- == 0) {
      r->words[--index] = w;
      w = 0;
      left_in_word = BN_WORD_BYTES - 1;
    }
  }
  bn_normalize(r);
  return r;
}

int BN_bn2bin(const BIGNUM* a, unsigned char* out) {
  const int n = BN_num_bytes(a);
  for (int i = n - 1; i >= 0; --i) {
    BN_WORD w = a->words[i / BN_WORD_BYTES];
    *out++ = static_cast<unsigned char>(w >> (8 * (i % BN_WORD_BYTES)));
  }
  return n;
}

char* BN_bn2dec(const BIGNUM* a) {
  if (BN_is_zero(a)) return copy_text("0", 2, BN_F_BN_BN2DEC);
  const int bits = BN_num_bits(a);  // below 2^29, so 3 * bits fits
  const int digits = bits * 3 / 10 + bits * 3 / 1000;
  const int size = digits + 5;
  const int chunks = (digits + 2) / kDecimalChunkDigits + 1;
  auto* text = static_cast<char*>(KV_ALLOC(size));
  auto* chunk = static_cast<BN_WORD*>(KV_ALLOC(chunks * static_cast<int>(sizeof(BN_WORD))));
  BIGNUM* t = nullptr;
  char* result = nullptr;
  if (text == nullptr || chunk == nullptr) {
    KV_BN_ERR(BN_F_BN_BN2DEC, ERR_R_MALLOC_FAILURE);
  } else if ((t = BN_dup(a)) != nullptr) {
    int count = 0;
    bool ok = true;
    while (!BN_is_zero(t)) {
      KV_ASSERT(count < chunks);
      BN_WORD rest = BN_div_word(t, kDecimalChunk);
      if (rest == BN_WORD_MAX) {  // no remainder by 10^9 is this large: the division failed
        ok = false;
        break;
      }
      chunk[count++] = rest;
    }
    if (ok) {
      int at = 0;
      if (a->negative != 0) text[at++] = '-';
      int n = BIO_format_to_buffer(text + at, static_cast<std::size_t>(size - at), "%lu",
                                   static_cast<unsigned long>(chunk[count - 1]));
      KV_ASSERT(n > 0);
      at += n;
      for (int i = count - 2; i >= 0; --i) {
        n = BIO_format_to_buffer(text + at, static_cast<std::size_t>(size - at), "%09lu",
                                 static_cast<unsigned long>(chunk[i]));
        KV_ASSERT(n == kDecimalChunkDigits);
        at += n;
      }
      result = text;
      text = nullptr;
    }
  }
  CRYPTO_free(text);
  if (chunk != nullptr) CRYPTO_wipe(chunk, static_cast<std::size_t>(chunks) * sizeof(BN_WORD));
  CRYPTO_free(chunk);
  BN_free_wiped(t);
  return result;
}

char* BN_bn2hex(const BIGNUM* a) {
  if (BN_is_zero(a)) return copy_text("0", 2, BN_F_BN_BN2HEX);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int bytes = BN_num_bytes(a);
  const int size = (a->negative != 0 ? 1 : 0) + 2 * bytes + 1;
  auto* text = static_cast<char*>(KV_ALLOC(size));
  if (text == nullptr) {
    KV_BN_ERR(BN_F_BN_BN2HEX, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  char* p = text;
  if (a->negative != 0) *p++ = '-';
  for (int i = bytes - 1; i >= 0; --i) {
    auto v = static_cast<unsigned>(a->words[i / BN_WORD_BYTES] >> (8 * (i % BN_WORD_BYTES))) & 0xFF;
    *p++ = kDigits[v >> 4];
    *p++ = kDigits[v & 0x0F];
  }
  *p = '\0';
  return text;
}

int BN_hex2bn(BIGNUM** r, const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  bool negative = false;
  const char* digits = nullptr;
  const int count = count_digits(text, &negative, &digits, [](char c) { return hex_value(c) >= 0; });
  if (count == 0) return 0;
  if (count == kMaxDigits) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  const int taken = count + (negative ? 1 : 0);
  if (r == nullptr) return taken;
  BIGNUM* ret = parse_target(r);
  if (ret == nullptr) return 0;
  if (bn_expand_bits(ret, 4 * count) == nullptr) {
    if (ret != *r) BN_free(ret);
    return 0;
  }
  // Whole words from the end of the run; the most significant word may be short.
  int word = 0;
  for (int end = count; end > 0; end -= 2 * BN_WORD_BYTES) {
    const int start = end > 2 * BN_WORD_BYTES ? end - 2 * BN_WORD_BYTES : 0;
    BN_WORD w = 0;
    for (int i = start; i < end; ++i) w = (w << 4) | static_cast<BN_WORD>(hex_value(digits[i]));
    ret->words[word++] = w;
  }
  ret->used = word;
  bn_normalize(ret);
  BN_set_negative(ret, negative ? 1 : 0);
  *r = ret;
  return taken;
}

int BN_dec2bn(BIGNUM** r, const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  bool negative = false;
  const char* digits = nullptr;
  const int count = count_digits(text, &negative, &digits, is_decimal);
  if (count == 0) return 0;
  if (count == kMaxDigits) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  const int taken = count + (negative ? 1 : 0);
  if (r == nullptr) return taken;

  // A value of s significant digits is at least 10^(s-1), which needs more than
  // (s-1) log2(10) bits. Refuse at once what cannot fit instead of running the quadratic
  // conversion up to the size limit, and otherwise size the number once for the largest
  // value of s digits, so that no multiplication has to grow it.
  int zeros = 0;
  while (zeros < count && digits[zeros] == '0') ++zeros;
  const std::int64_t significant = count - zeros;
  constexpr std::int64_t kLog2TenBelow = 3321928094;  // log2(10) 10^9, rounded down
  constexpr std::int64_t kLog2TenAbove = 3321928095;  // and up
  const std::int64_t max_bits = static_cast<std::int64_t>(BN_MAX_WORDS) * BN_WORD_BITS;
  if (significant > 0 && (significant - 1) * kLog2TenBelow / 1000000000 >= max_bits) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  std::int64_t words = (significant * kLog2TenAbove / 1000000000 + 1) / BN_WORD_BITS + 1;
  if (words >= BN_MAX_WORDS) words = BN_MAX_WORDS - 1;

  BIGNUM* ret = parse_target(r);
  if (ret == nullptr) return 0;
  bool ok = bn_wexpand(ret, static_cast<int>(words)) != nullptr;
  // Chunks of nine digits; the first is shortened so that all later ones are whole.
  int filled = (kDecimalChunkDigits - count % kDecimalChunkDigits) % kDecimalChunkDigits;
  BN_WORD chunk = 0;
  for (int i = 0; ok && i < count; ++i) {
    chunk = chunk * 10 + static_cast<BN_WORD>(digits[i] - '0');
    if (++filled == kDecimalChunkDigits) {
      ok = BN_mul_word(ret, kDecimalChunk) != 0 && BN_add_word(ret, chunk) != 0;
      chunk = 0;
      filled = 0;
    }
  }
  if (!ok) {
    if (ret != *r) BN_free(ret);
    return 0;
  }
  BN_set_negative(ret, negative ? 1 : 0);
  *r = ret;
  return taken;
}
