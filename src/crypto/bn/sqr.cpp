// Squaring: each cross product a[i] a[j] is formed once and doubled, which saves close to
// half of the multiplications of a general product.
#include "crypto/bn/internal.h"

void bn_sqr_normal(BN_WORD* r, const BN_WORD* a, int n, BN_WORD* t) {
  const int max = 2 * n;
  r[0] = 0;
  r[max - 1] = 0;
  // Row i adds a[i] a[i+1..n) at word 2i + 1; its carry lands in word n + i, which no
  // earlier row has reached, so it is stored rather than added.
  if (n > 1) {
    r[n] = bn_mul_words(r + 1, a + 1, n - 1, a[0]);
    for (int i = 1; i < n - 1; ++i) r[n + i] = bn_mul_add_words(r + 2 * i + 1, a + i + 1, n - 1 - i, a[i]);
  } else {
    r[1] = 0;
  }
  bn_add_words(r, r, r, max);
  bn_sqr_words(t, a, n);
  bn_add_words(r, r, t, max);
}

void bn_sqr_recursive(BN_WORD* r, const BN_WORD* a, int n2, BN_WORD* t) {
  if (n2 == 4) {
    bn_sqr_comba4(r, a);
    return;
  }
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < 16) {
    bn_sqr_normal(r, a, n2, t);
    return;
  }
  // 2 a_lo a_hi = a_lo^2 + a_hi^2 - (a_lo - a_hi)^2, and the square needs no sign.
  const int n = n2 / 2;
  const int c = bn_cmp_words(a, a + n, n);
  BN_WORD* scratch = t + 2 * n2;
  if (c == 0) {
    bn_zero_words(t + n2, n2);
  } else {
    if (c > 0) {
      bn_sub_words(t, a, a + n, n);
    } else {
      bn_sub_words(t, a + n, a, n);
    }
    bn_sqr_recursive(t + n2, t, n, scratch);
  }
  bn_sqr_recursive(r, a, n, scratch);
  bn_sqr_recursive(r + n2, a + n, n, scratch);
  int carry = static_cast<int>(bn_add_words(t, r, r + n2, n2));
  carry -= static_cast<int>(bn_sub_words(t + n2, t, t + n2, n2));
  carry += static_cast<int>(bn_add_words(r + n, r + n, t + n2, n2));
  if (carry != 0) bn_add_carry(r + n + n2, n, static_cast<BN_WORD>(carry));
}

int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  const int al = a->used;
  if (al <= 0) {
    r->used = 0;
    r->negative = 0;
    return 1;
  }
  BnFrame frame(ctx);
  BIGNUM* rr = a != r ? r : BN_CTX_get(ctx);
  BIGNUM* scratch = BN_CTX_get(ctx);
  if (rr == nullptr || scratch == nullptr) return 0;
  const int max = 2 * al;
  if (bn_wexpand(rr, max) == nullptr) return 0;
  if (al == 4) {
    bn_sqr_comba4(rr->words, a->words);
  } else if (al == 8) {
    bn_sqr_comba8(rr->words, a->words);
  } else if (al < 16) {
    BN_WORD t[32];
    bn_sqr_normal(rr->words, a->words, al, t);
  } else if ((al & (al - 1)) == 0) {
    if (bn_wexpand(scratch, 2 * max) == nullptr) return 0;
    bn_sqr_recursive(rr->words, a->words, al, scratch->words);
  } else {
    if (bn_wexpand(scratch, max) == nullptr) return 0;
    bn_sqr_normal(rr->words, a->words, al, scratch->words);
  }
  rr->negative = 0;
  // A top word below 2^16 squares into one word, so the square has one word less.
  rr->used = (a->words[al - 1] >> (BN_WORD_BITS / 2)) == 0 ? max - 1 : max;
  if (rr != r && BN_copy(r, rr) == nullptr) return 0;
  return 1;
}
