// Square roots modulo a prime p: by one exponentiation when p = 3 mod 4, by Atkin's method
// when p = 5 mod 8, and by Tonelli and Shanks otherwise. p is not tested for primality; a
// composite p shows up only where the method notices it ("p is not prime"), and every root
// found is checked by squaring ("not a square").
#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

namespace {

// The first candidates for a non-square are 2 .. kSmallCandidates - 1, then random numbers,
// kCandidates in all.
constexpr int kSmallCandidates = 22;
constexpr int kCandidates = 80;

// A non-square y modulo p; false with the error pushed.
[[nodiscard]] bool find_non_square(BIGNUM* y, const BIGNUM* p, BN_CTX* ctx) {
  int symbol = 1;
  for (int i = 2; i < kCandidates + 2; ++i) {
    if (i < kSmallCandidates) {
      if (BN_set_word(y, static_cast<BN_WORD>(i)) == 0) return false;
    } else {
      if (BN_pseudo_rand(y, BN_num_bits(p), 0, 0) == 0) return false;
      if (BN_ucmp(y, p) >= 0 && BN_usub(y, y, p) == 0) return false;
      if (BN_is_zero(y) && BN_set_word(y, static_cast<BN_WORD>(i)) == 0) return false;
    }
    symbol = BN_kronecker(y, p, ctx);
    if (symbol < -1) return false;
    if (symbol == 0) {
      KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_P_IS_NOT_PRIME);
      return false;
    }
    if (symbol == -1) return true;
  }
  KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_TOO_MANY_ITERATIONS);
  return false;
}

// x = the root of A (reduced, not zero) for p - 1 = 2^e q with e > 2.
[[nodiscard]] bool tonelli_shanks(BIGNUM* x, const BIGNUM* A, const BIGNUM* p, int e, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  if (b == nullptr || !find_non_square(y, p, ctx)) return false;
  // y^q generates the 2-Sylow subgroup when p is prime; it is 1 only for a composite p.
  if (BN_rshift(q, p, e) == 0 || BN_mod_exp(y, y, q, p, ctx) == 0) return false;
  if (BN_is_one(y)) {
    KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_P_IS_NOT_PRIME);
    return false;
  }
  // x = A^((q - 1) / 2), b = A x^2 = A^q, x = A x = A^((q + 1) / 2).
  if (BN_rshift1(t, q) == 0 || BN_mod_exp(x, A, t, p, ctx) == 0) return false;
  if (BN_mod_sqr(b, x, p, ctx) == 0 || BN_mod_mul(b, b, A, p, ctx) == 0 || BN_mod_mul(x, x, A, p, ctx) == 0)
    return false;
  while (!BN_is_one(b)) {
    // The order of b is 2^i, i < e.
    int i = 1;
    if (BN_mod_sqr(t, b, p, ctx) == 0) return false;
    while (!BN_is_one(t)) {
      if (++i >= e) {
        KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_NOT_A_SQUARE);
        return false;
      }
      if (BN_mod_sqr(t, t, p, ctx) == 0) return false;
    }
    if (BN_copy(t, y) == nullptr) return false;
    for (int j = e - i - 1; j > 0; --j) {
      if (BN_mod_sqr(t, t, p, ctx) == 0) return false;
    }
    if (BN_mod_sqr(y, t, p, ctx) == 0 || BN_mod_mul(x, x, t, p, ctx) == 0 || BN_mod_mul(b, b, y, p, ctx) == 0)
      return false;
    e = i;
  }
  return true;
}

// x = a root of A (reduced, not zero) modulo the odd p (> 1), unchecked.
[[nodiscard]] bool root(BIGNUM* x, const BIGNUM* A, const BIGNUM* p, BN_CTX* ctx) {
  int e = 1;
  while (BN_is_bit_set(p, e) == 0) ++e;
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr) return false;
  if (e == 1) {
    // p = 3 mod 4: A^((p + 1) / 4).
    return BN_rshift(t, p, 2) != 0 && BN_add_word(t, 1) != 0 && BN_mod_exp(x, A, t, p, ctx) != 0;
  }
  if (e == 2) {
    // p = 5 mod 8 (Atkin): with t = 2A and b = t^((p - 5) / 8), i = t b^2 is a square root
    // of -1, and A b (i - 1) is a root of A.
    if (BN_mod_lshift1_quick(t, A, p) == 0 || BN_rshift(y, p, 3) == 0 || BN_mod_exp(b, t, y, p, ctx) == 0 ||
        BN_mod_sqr(y, b, p, ctx) == 0 || BN_mod_mul(t, t, y, p, ctx) == 0 || BN_sub_word(t, 1) == 0 ||
        BN_mod_mul(x, A, b, p, ctx) == 0)
      return false;
    return BN_mod_mul(x, x, t, p, ctx) != 0;
  }
  return tonelli_shanks(x, A, p, e, ctx);
}

}  // namespace

BIGNUM* BN_mod_sqrt(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  BIGNUM* made = nullptr;
  auto result = [&]() -> BIGNUM* {
    if (r != nullptr) return r;
    made = BN_new();
    return made;
  };
  auto fail = [&]() -> BIGNUM* {
    BN_free(made);
    return nullptr;
  };

  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (!BN_abs_is_word(p, 2)) {
      KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_P_IS_NOT_PRIME);
      return nullptr;
    }
    BIGNUM* out = result();
    if (out == nullptr || BN_set_word(out, static_cast<BN_WORD>(BN_is_bit_set(a, 0))) == 0) return fail();
    return out;
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    BIGNUM* out = result();
    if (out == nullptr || BN_set_word(out, BN_is_one(a) ? 1 : 0) == 0) return fail();
    return out;
  }
  // The modulus by its magnitude, as a read-only view.
  const BIGNUM modulus = {p->words, p->used, p->allocated, 0, BN_FLAG_STATIC_WORDS};
  p = &modulus;

  BnFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* check = BN_CTX_get(ctx);
  if (check == nullptr || BN_mod_nonneg(A, a, p, ctx) == 0) return fail();
  if (BN_is_zero(A)) {
    // A multiple of p has the root 0 by every method.
    BN_zero(x);
  } else if (!root(x, A, p, ctx)) {
    return fail();
  }
  if (BN_mod_sqr(check, x, p, ctx) == 0) return fail();
  if (BN_cmp(check, A) != 0) {
    KV_BN_ERR(BN_F_BN_MOD_SQRT, BN_R_NOT_A_SQUARE);
    return fail();
  }
  BIGNUM* out = result();
  if (out == nullptr || BN_copy(out, x) == nullptr) return fail();
  return out;
}
