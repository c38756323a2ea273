// Operations between a number and one word, in place.
#include "crypto/bn/internal.h"

int BN_add_word(BIGNUM* a, BN_WORD w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  if (a->negative != 0) {
    // -|a| + w = -(|a| - w).
    a->negative = 0;
    if (BN_sub_word(a, w) == 0) return 0;
    if (!BN_is_zero(a)) a->negative ^= 1;
    return 1;
  }
  int i = 0;
  for (; w != 0 && i < a->used; ++i) {
    BN_WORD sum = a->words[i] + w;
    w = sum < w ? 1 : 0;
    a->words[i] = sum;
  }
  // A carry out of the top needs a word more, whatever the top word was: a one-word
  // number overflows without being all ones.
  if (w != 0 && i == a->used) {
    if (bn_wexpand(a, a->used + 1) == nullptr) return 0;
    a->words[a->used++] = 1;
  }
  return 1;
}

int BN_sub_word(BIGNUM* a, BN_WORD w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    if (BN_set_word(a, w) == 0) return 0;
    a->negative = 1;
    return 1;
  }
  if (a->negative != 0) {
    // -|a| - w = -(|a| + w).
    a->negative = 0;
    if (BN_add_word(a, w) == 0) return 0;
    a->negative = 1;
    return 1;
  }
  if (a->used == 1 && a->words[0] < w) {
    a->words[0] = w - a->words[0];
    a->negative = 1;
    return 1;
  }
  int i = 0;
  for (;;) {
    if (a->words[i] >= w) {
      a->words[i] -= w;
      break;
    }
    a->words[i] -= w;  // wraps: the borrow of 1 goes to the next word
    ++i;
    w = 1;
  }
  if (a->words[i] == 0 && i == a->used - 1) a->used--;
  return 1;
}

int BN_mul_word(BIGNUM* a, BN_WORD w) {
  if (BN_is_zero(a)) return 1;
  if (w == 0) return BN_zero(a);
  BN_WORD carry = bn_mul_words(a->words, a->words, a->used, w);
  if (carry != 0) {
    if (bn_wexpand(a, a->used + 1) == nullptr) return 0;
    a->words[a->used++] = carry;
  }
  return 1;
}

BN_WORD BN_div_word(BIGNUM* a, BN_WORD w) {
  if (w == 0) return BN_WORD_MAX;
  if (BN_is_zero(a)) return 0;
  // With the divisor's top bit set, each quotient word comes from one double-word division.
  const int shift = BN_WORD_BITS - BN_num_bits_word(w);
  w <<= shift;
  if (BN_lshift(a, a, shift) == 0) return BN_WORD_MAX;
  BN_WORD rest = 0;
  for (int i = a->used - 1; i >= 0; --i) {
    BN_WORD word = a->words[i];
    BN_WORD q = bn_div_words(rest, word, w);
    rest = word - q * w;
    a->words[i] = q;
  }
  // The sign stays, except on a zero.
  bn_normalize(a);
  return rest >> shift;
}

BN_WORD BN_mod_word(const BIGNUM* a, BN_WORD w) {
  if (w == 0) return BN_WORD_MAX;
  BN_DWORD rest = 0;
  for (int i = a->used - 1; i >= 0; --i) rest = ((rest << BN_WORD_BITS) | a->words[i]) % w;
  return static_cast<BN_WORD>(rest);
}
