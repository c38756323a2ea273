// Single bits and shifts. Bit n is bit n % BN_WORD_BITS of word n / BN_WORD_BITS.
#include "crypto/bn/internal.h"

// Sets and tests single bits and shifts magnitudes left or right, by one bit or by n. A general
// shift splits n into whole words and leftover bits, moves the words in the order that allows
// working in place, then normalises away zero top words. Signs are carried over apart from the
// magnitude, so a right shift rounds toward zero: -5 >> 1 is -2.
int BN_set_bit(BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int word = n / BN_WORD_BITS;
  if (a->used <= word) {
    if (bn_wexpand(a, word + 1) == nullptr) return 0;
    bn_zero_words(a->words + a->used, word + 1 - a->used);
    a->used = word + 1;
  }
  a->words[word] |= BN_WORD{1} << (n % BN_WORD_BITS);
  return 1;
}

// Positions below 0 or above the top word read as 0, so callers may probe freely: random_range
// asks for bit n - 3 = -1 when its range has two bits.
int BN_is_bit_set(const BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int word = n / BN_WORD_BITS;
  if (a->used <= word) return 0;
  return static_cast<int>((a->words[word] >> (n % BN_WORD_BITS)) & 1);
}

int BN_lshift1(BIGNUM* r, const BIGNUM* a) {
  if (bn_wexpand(r, a->used + 1) == nullptr) return 0;
  r->negative = a->negative;
  const int n = a->used;
  BN_WORD carry = 0;
  for (int i = 0; i < n; ++i) {
    BN_WORD t = a->words[i];
    r->words[i] = (t << 1) | carry;
    carry = t >> (BN_WORD_BITS - 1);
  }
  r->used = n;
  // The carry is the single bit shifted out of the top word, so the new word can only be 1.
  if (carry != 0) r->words[r->used++] = 1;
  return 1;
}

int BN_rshift1(BIGNUM* r, const BIGNUM* a) {
  if (BN_is_zero(a)) return BN_zero(r);
  const int n = a->used;
  if (r != a) {
    if (bn_wexpand(r, n) == nullptr) return 0;
    r->negative = a->negative;
  }
  BN_WORD carry = 0;
  for (int i = n - 1; i >= 0; --i) {
    BN_WORD t = a->words[i];
    r->words[i] = (t >> 1) | carry;
    carry = t << (BN_WORD_BITS - 1);
  }
  r->used = n;
  bn_normalize(r);
  return 1;
}

int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) return 0;
  if (BN_is_zero(a)) return BN_zero(r);
  const int whole = n / BN_WORD_BITS;
  const int bits = n % BN_WORD_BITS;
  const int used = a->used;
  if (bn_wexpand(r, used + whole + 1) == nullptr) return 0;
  r->negative = a->negative;
  // Both pointers are fetched after the expansion, which may move the words when r is a.
  const BN_WORD* f = a->words;
  BN_WORD* t = r->words;
  // From the top down, so that r may be a.
  if (bits == 0) {
    for (int i = used - 1; i >= 0; --i) t[whole + i] = f[i];
    t[used + whole] = 0;
  } else {
    // Whole-word shifts take the other branch because back would be BN_WORD_BITS there, and
    // shifting a word by its full width is undefined.
    const int back = BN_WORD_BITS - bits;
    BN_WORD top = 0;
    for (int i = used - 1; i >= 0; --i) {
      BN_WORD w = f[i];
      t[whole + i + 1] = top | (w >> back);
      top = w << bits;
    }
    t[whole] = top;
  }
  // Cleared last: when r is a, these low words are still input until the loop has read them.
  bn_zero_words(t, whole);
  r->used = used + whole + 1;
  bn_normalize(r);
  return 1;
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int whole = n / BN_WORD_BITS;
  const int bits = n % BN_WORD_BITS;
  if (whole >= a->used || BN_is_zero(a)) return BN_zero(r);
  // Nothing would move, so the number is left as it stands.
  if (r == a && n == 0) return 1;
  const int kept = a->used - whole;
  if (r != a) {
    if (bn_wexpand(r, kept + 1) == nullptr) return 0;
    r->negative = a->negative;
  }
  // Upward, reading each word before the one below it is written, so that r may be a.
  const BN_WORD* f = a->words + whole;
  BN_WORD* t = r->words;
  if (bits == 0) {
    for (int i = 0; i < kept; ++i) t[i] = f[i];
  } else {
    const int back = BN_WORD_BITS - bits;
    BN_WORD low = f[0];
    for (int i = 1; i < kept; ++i) {
      BN_WORD w = f[i];
      t[i - 1] = (low >> bits) | (w << back);
      low = w;
    }
    t[kept - 1] = low >> bits;
  }
  r->used = kept;
  bn_normalize(r);
  return 1;
}
