// Multiplication: schoolbook rows, Comba for 8 x 8 words, and Karatsuba for operands of
// at least 16 words whose lengths differ by at most one. Karatsuba replaces the four half
// products by three, a_lo b_lo, a_hi b_hi and (a_lo - a_hi)(b_hi - b_lo), whose sum with
// the first two is the middle term; the differences are formed larger minus smaller and
// the sign of their product kept aside, so that all arithmetic stays unsigned.
#include "crypto/bn/internal.h"

namespace {

// The middle term and its place: t[0, s) = lo + hi, then t[s, 2s) = middle +- product,
// added into r from word s/2 up; what carries out moves on into the top quarter.
void combine(BN_WORD* r, BN_WORD* t, int s, bool product_negative) {
  const int h = s / 2;
  int c = static_cast<int>(bn_add_words(t, r, r + s, s));
  if (product_negative) {
    c -= static_cast<int>(bn_sub_words(t + s, t, t + s, s));
  } else {
    c += static_cast<int>(bn_add_words(t + s, t + s, t, s));
  }
  // The middle term a_lo b_hi + a_hi b_lo is never negative, so a borrow above only
  // cancels a carry, and c ends in {0, 1, 2}.
  c += static_cast<int>(bn_add_words(r + h, r + h, t + s, s));
  if (c != 0) bn_add_carry(r + h + s, h, static_cast<BN_WORD>(c));
}

// One half minus the other, each with the words it has; the caller knows which is larger.
struct Difference {
  const BN_WORD* minuend;
  int minuend_words;
  const BN_WORD* subtrahend;
  int subtrahend_words;
};

void put_difference(BN_WORD* t, const Difference& d, int n) {
  bn_sub_part_words(t, d.minuend, d.minuend_words, d.subtrahend, d.subtrahend_words, n);
}

}  // namespace

void bn_mul_normal(BN_WORD* r, const BN_WORD* a, int na, const BN_WORD* b, int nb) {
  if (na < nb) {
    const BN_WORD* t = a;
    a = b;
    b = t;
    int tn = na;
    na = nb;
    nb = tn;
  }
  if (nb <= 0) {
    bn_zero_words(r, na);
    return;
  }
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (int i = 1; i < nb; ++i) r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
}

void bn_mul_recursive(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n2, int dna, int dnb, BN_WORD* t) {
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < 16) {
    bn_mul_normal(r, a, n2 + dna, b, n2 + dnb);
    if (dna + dnb < 0) bn_zero_words(r + 2 * n2 + dna + dnb, -(dna + dnb));
    return;
  }
  const int n = n2 / 2;
  const int tna = n + dna;  // words of a's high half
  const int tnb = n + dnb;
  const Difference a_lo_hi{a, n, a + n, tna}, a_hi_lo{a + n, tna, a, n};
  const Difference b_lo_hi{b, n, b + n, tnb}, b_hi_lo{b + n, tnb, b, n};
  const int c1 = bn_cmp_part_words(a, n, a + n, tna);
  const int c2 = bn_cmp_part_words(b + n, tnb, b, n);
  bool zero = false;
  bool negative = false;
  switch (3 * c1 + c2) {
    case -4:
      put_difference(t, a_hi_lo, n);
      put_difference(t + n, b_lo_hi, n);
      break;
    case -2:
      put_difference(t, a_hi_lo, n);
      put_difference(t + n, b_hi_lo, n);
      negative = true;
      break;
    case 2:
      put_difference(t, a_lo_hi, n);
      put_difference(t + n, b_lo_hi, n);
      negative = true;
      break;
    case 4:
      put_difference(t, a_lo_hi, n);
      put_difference(t + n, b_hi_lo, n);
      break;
    default:  // a difference is zero, and so is their product
      zero = true;
      break;
  }
  BN_WORD* scratch = t + 2 * n2;
  if (n == 8 && dna == 0 && dnb == 0) {
    if (zero) {
      bn_zero_words(t + n2, 16);
    } else {
      bn_mul_comba8(t + n2, t, t + n);
    }
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(r + n2, a + n, b + n);
  } else {
    if (zero) {
      bn_zero_words(t + n2, n2);
    } else {
      bn_mul_recursive(t + n2, t, t + n, n, 0, 0, scratch);
    }
    bn_mul_recursive(r, a, b, n, 0, 0, scratch);
    bn_mul_recursive(r + n2, a + n, b + n, n, dna, dnb, scratch);
  }
  combine(r, t, n2, negative);
}

void bn_mul_part_recursive(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n, int tna, int tnb,
                           BN_WORD* t) {
  const int n2 = 2 * n;
  if (n < 8) {
    bn_mul_normal(r, a, n + tna, b, n + tnb);
    bn_zero_words(r + n2 + tna + tnb, n2 - tna - tnb);
    return;
  }
  const Difference a_lo_hi{a, n, a + n, tna}, a_hi_lo{a + n, tna, a, n};
  const Difference b_lo_hi{b, n, b + n, tnb}, b_hi_lo{b + n, tnb, b, n};
  const int c1 = bn_cmp_part_words(a, n, a + n, tna);
  const int c2 = bn_cmp_part_words(b + n, tnb, b, n);
  // No shortcut for a zero difference: the product is simply formed and comes out zero.
  bool negative = false;
  switch (3 * c1 + c2) {
    case -4:
      put_difference(t, a_hi_lo, n);
      put_difference(t + n, b_lo_hi, n);
      break;
    case -3:
    case -2:
      put_difference(t, a_hi_lo, n);
      put_difference(t + n, b_hi_lo, n);
      negative = true;
      break;
    case 3:
    case 4:
      put_difference(t, a_lo_hi, n);
      put_difference(t + n, b_hi_lo, n);
      break;
    default:  // -1 to 2
      put_difference(t, a_lo_hi, n);
      put_difference(t + n, b_lo_hi, n);
      negative = true;
      break;
  }
  BN_WORD* scratch = t + 2 * n2;
  BN_WORD* high = r + n2;
  const BN_WORD* a_hi = a + n;
  const BN_WORD* b_hi = b + n;
  if (n == 8) {
    bn_mul_comba8(t + n2, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_normal(high, a_hi, tna, b_hi, tnb);
    bn_zero_words(high + tna + tnb, n2 - tna - tnb);
  } else {
    bn_mul_recursive(t + n2, t, t + n, n, 0, 0, scratch);
    bn_mul_recursive(r, a, b, n, 0, 0, scratch);
    int i = n / 2;
    const int excess = (tna > tnb ? tna : tnb) - i;
    if (excess == 0) {
      bn_mul_recursive(high, a_hi, b_hi, i, tna - i, tnb - i, scratch);
      bn_zero_words(high + 2 * i, n2 - 2 * i);
    } else if (excess > 0) {
      bn_mul_part_recursive(high, a_hi, b_hi, i, tna - i, tnb - i, scratch);
      bn_zero_words(high + tna + tnb, n2 - tna - tnb);
    } else {
      bn_zero_words(high, n2);
      if (tna < 16 && tnb < 16) {
        bn_mul_normal(high, a_hi, tna, b_hi, tnb);
      } else {
        // The largest half size that the high halves still reach.
        for (;;) {
          i /= 2;
          if (i < tna || i < tnb) {
            bn_mul_part_recursive(high, a_hi, b_hi, i, tna - i, tnb - i, scratch);
            break;
          }
          if (i == tna || i == tnb) {
            bn_mul_recursive(high, a_hi, b_hi, i, tna - i, tnb - i, scratch);
            break;
          }
        }
      }
    }
  }
  combine(r, t, n2, negative);
}

int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int al = a->used;
  const int bl = b->used;
  if (al == 0 || bl == 0) return BN_zero(r);
  const int top = al + bl;
  const int negative = a->negative ^ b->negative;
  BnFrame frame(ctx);
  BIGNUM* rr = (r == a || r == b) ? BN_CTX_get(ctx) : r;
  if (rr == nullptr) return 0;
  if (al == 8 && bl == 8) {
    if (bn_wexpand(rr, 16) == nullptr) return 0;
    bn_mul_comba8(rr->words, a->words, b->words);
  } else if (al >= 16 && bl >= 16 && al - bl <= 1 && bl - al <= 1) {
    const int longer = al >= bl ? al : bl;
    const int j = 1 << (BN_num_bits_word(static_cast<BN_WORD>(longer)) - 1);
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) return 0;
    if (al > j || bl > j) {
      if (bn_wexpand(t, 8 * j) == nullptr || bn_wexpand(rr, 8 * j) == nullptr) return 0;
      bn_mul_part_recursive(rr->words, a->words, b->words, j, al - j, bl - j, t->words);
    } else {
      // Both have j words, or one has j - 1.
      if (bn_wexpand(t, 4 * j) == nullptr || bn_wexpand(rr, 4 * j) == nullptr) return 0;
      bn_mul_recursive(rr->words, a->words, b->words, j, al - j, bl - j, t->words);
    }
  } else {
    if (bn_wexpand(rr, top) == nullptr) return 0;
    bn_mul_normal(rr->words, a->words, al, b->words, bl);
  }
  rr->used = top;
  rr->negative = negative;
  bn_normalize(rr);
  if (rr != r && BN_copy(r, rr) == nullptr) return 0;
  return 1;
}
