// Modular reductions built on division, and the quick forms for operands that are already
// reduced.
#include "crypto/bn/internal.h"

// Works for either sign of a and m. With a = -7 and m = 5, BN_mod leaves -2 and adding 5 gives 3;
// with m = -5, subtracting m gives the same 3.
int BN_mod_nonneg(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  // Read first: r may be m.
  BIGNUM* mm = nullptr;
  BnFrame frame(ctx);
  if (r == m) {
    mm = BN_CTX_get(ctx);
    if (mm == nullptr || BN_copy(mm, m) == nullptr) return 0;
    m = mm;
  }
  if (BN_mod(r, a, m, ctx) == 0) return 0;
  if (r->negative == 0) return 1;
  // The remainder is in (-|m|, 0): one step of |m| brings it into [0, |m|).
  return m->negative != 0 ? BN_sub(r, r, m) : BN_add(r, r, m);
}

// The sum goes into a temporary, so r may be a, b or m: m is still needed for the reduction.
int BN_mod_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_add(t, a, b) == 0) return 0;
  return BN_mod_nonneg(r, t, m, ctx);
}

int BN_mod_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_sub(t, a, b) == 0) return 0;
  return BN_mod_nonneg(r, t, m, ctx);
}

int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  // The test compares pointers, so equal values in separate numbers take the general product.
  if ((a == b ? BN_sqr(t, a, ctx) : BN_mul(t, a, b, ctx)) == 0) return 0;
  return BN_mod_nonneg(r, t, m, ctx);
}

int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_sqr(t, a, ctx) == 0) return 0;
  // A square is never negative, so the plain remainder is already in [0, |m|).
  return BN_mod(r, t, m, ctx);
}

// Needs a and b in [0, m), so that the sum is below 2m and one subtraction is enough: 5 + 6 mod 7
// is 11 - 7 = 4. r must not be m, which is read after r is written.
int BN_mod_add_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  if (BN_uadd(r, a, b) == 0) return 0;
  if (BN_ucmp(r, m) >= 0) return BN_usub(r, r, m);
  return 1;
}

// With a and b in [0, m) the difference lies above -m, so one addition suffices: 3 - 5 mod 7 is -2
// + 7 = 5.
int BN_mod_sub_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  if (BN_sub(r, a, b) == 0) return 0;
  if (r->negative != 0) return BN_add(r, r, m);
  return 1;
}

int BN_mod_lshift1(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_lshift1(t, a) == 0) return 0;
  return BN_mod_nonneg(r, t, m, ctx);
}

int BN_mod_lshift1_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* m) {
  if (BN_lshift1(r, a) == 0) return 0;
  if (BN_ucmp(r, m) >= 0) return BN_usub(r, r, m);
  return 1;
}

int BN_mod_lshift(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* abs_m = BN_CTX_get(ctx);
  if (abs_m == nullptr || BN_copy(abs_m, m) == nullptr) return 0;
  // The quick form compares and subtracts magnitudes, so it gets a positive modulus and an operand
  // already reduced by it.
  abs_m->negative = 0;
  if (BN_mod_nonneg(r, a, abs_m, ctx) == 0) return 0;
  return BN_mod_lshift_quick(r, r, n, abs_m);
}

// Needs a in [0, m). For a = 3, n = 4, m = 13: a shift by 2 gives 12, then single shifts give 24 -
// 13 = 11 and 22 - 13 = 9, which is 48 mod 13.
int BN_mod_lshift_quick(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m) {
  if (BN_copy(r, a) == nullptr) return 0;
  const int m_bits = BN_num_bits(m);
  while (n > 0) {
    int step = m_bits - BN_num_bits(r);
    if (step < 0) {
      KV_BN_ERR(BN_F_BN_MOD_LSHIFT_QUICK, BN_R_INPUT_NOT_REDUCED);
      return 0;
    }
    // As far as r stays shorter than m, then one bit with a subtraction.
    if (step > n) step = n;
    if (step != 0) {
      if (BN_lshift(r, r, step) == 0) return 0;
      n -= step;
    } else {
      if (BN_lshift1(r, r) == 0) return 0;
      --n;
    }
    // Either shift leaves r below 2m, so one subtraction restores r < m for the next turn.
    if (BN_ucmp(r, m) >= 0 && BN_usub(r, r, m) == 0) return 0;
  }
  return 1;
}
