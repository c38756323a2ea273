// The modular inverse by the extended Euclidean method. Throughout, with the running sign
// s, -s X a = B and s Y a = A (mod n); when B reaches 0, A is gcd(a, n) and, if that is 1,
// s Y is the inverse.
#include "crypto/bn/internal.h"

namespace {

// Registers of the method, all from the caller's pool frame.
struct Registers {
  BIGNUM* A;
  BIGNUM* B;
  BIGNUM* X;
  BIGNUM* D;
  BIGNUM* M;
  BIGNUM* Y;
  BIGNUM* T;
};

// X = 1, Y = 0, A = |n|, B = a reduced into [0, |n|), through a constant-time view of B
// when `secret`.
[[nodiscard]] bool start(Registers& g, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx, bool secret) {
  if (BN_one(g.X) == 0 || BN_zero(g.Y) == 0 || BN_copy(g.B, a) == nullptr || BN_copy(g.A, n) == nullptr) {
    return false;
  }
  g.A->negative = 0;
  if (g.B->negative != 0 || BN_ucmp(g.B, g.A) >= 0) {
    BIGNUM view = BN_consttime_view(g.B);
    if (BN_mod_nonneg(g.B, secret ? &view : g.B, g.A, ctx) == 0) return false;
  }
  return true;
}

// Removes the factors 2 of u and divides v by 2 modulo the odd n for each of them.
[[nodiscard]] bool halve_out(BIGNUM* u, BIGNUM* v, const BIGNUM* n) {
  int shift = 0;
  while (!BN_is_bit_set(u, shift)) {
    ++shift;
    if (BN_is_odd(v) && BN_uadd(v, v, n) == 0) return false;
    if (BN_rshift1(v, v) == 0) return false;
  }
  return shift == 0 || BN_rshift(u, u, shift) != 0;
}

// For odd moduli: A and B lose their factors 2 and the larger loses the smaller; no
// division at all. The sign stays -1.
[[nodiscard]] bool binary_steps(Registers& g, const BIGNUM* n) {
  while (!BN_is_zero(g.B)) {
    if (!halve_out(g.B, g.X, n) || !halve_out(g.A, g.Y, n)) return false;
    if (BN_ucmp(g.B, g.A) >= 0) {
      if (BN_uadd(g.X, g.X, g.Y) == 0 || BN_usub(g.B, g.B, g.A) == 0) return false;
    } else {
      if (BN_uadd(g.Y, g.Y, g.X) == 0 || BN_usub(g.A, g.A, g.B) == 0) return false;
    }
  }
  return true;
}

// D = A / B and M = A mod B for A > B > 0, without a division when the quotient is at most 3
// (the usual case).
[[nodiscard]] bool quotient(Registers& g, BN_CTX* ctx) {
  const int a_bits = BN_num_bits(g.A);
  const int b_bits = BN_num_bits(g.B);
  if (a_bits == b_bits) return BN_one(g.D) != 0 && BN_usub(g.M, g.A, g.B) != 0;
  if (a_bits != b_bits + 1) return BN_div(g.D, g.M, g.A, g.B, ctx) != 0;
  // B <= A < 4B.
  if (BN_lshift1(g.T, g.B) == 0) return false;
  if (BN_ucmp(g.A, g.T) < 0) return BN_one(g.D) != 0 && BN_usub(g.M, g.A, g.B) != 0;
  if (BN_usub(g.M, g.A, g.T) == 0 || BN_uadd(g.D, g.T, g.B) == 0) return false;
  if (BN_ucmp(g.A, g.D) < 0) return BN_set_word(g.D, 2) != 0;
  return BN_set_word(g.D, 3) != 0 && BN_usub(g.M, g.M, g.B) != 0;
}

// (A, B) = (B, M) and (X, Y) = (D X + Y, X); M then holds the free record.
[[nodiscard]] bool rotate(Registers& g, BN_CTX* ctx, bool plain_multiply) {
  BIGNUM* t = g.A;
  g.A = g.B;
  g.B = g.M;
  g.M = t;
  bool ok;
  if (plain_multiply) {
    ok = BN_mul(g.M, g.D, g.X, ctx) != 0;
  } else if (BN_is_one(g.D)) {
    ok = BN_copy(g.M, g.X) != nullptr;
  } else if (BN_is_word(g.D, 2)) {
    ok = BN_lshift1(g.M, g.X) != 0;
  } else if (BN_is_word(g.D, 4)) {
    ok = BN_lshift(g.M, g.X, 2) != 0;
  } else if (g.D->used == 1) {
    ok = BN_copy(g.M, g.X) != nullptr && BN_mul_word(g.M, g.D->words[0]) != 0;
  } else {
    ok = BN_mul(g.M, g.D, g.X, ctx) != 0;
  }
  if (!ok || BN_add(g.M, g.M, g.Y) == 0) return false;
  t = g.Y;
  g.Y = g.X;
  g.X = g.M;
  g.M = t;
  return true;
}

// s Y is the inverse when A = 1; the answer is brought into [0, |n|).
[[nodiscard]] bool finish(Registers& g, BIGNUM* r, const BIGNUM* n, int sign, BN_CTX* ctx, int function) {
  if (sign < 0 && BN_sub(g.Y, n, g.Y) == 0) return false;
  if (!BN_is_one(g.A)) {
    KV_BN_ERR(function, BN_R_NO_INVERSE);
    return false;
  }
  if (g.Y->negative == 0 && BN_ucmp(g.Y, n) < 0) return BN_copy(r, g.Y) != nullptr;
  return BN_mod_nonneg(r, g.Y, n, ctx) != 0;
}

BIGNUM* inverse(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx, bool secret) {
  BnFrame frame(ctx);
  Registers g{};
  g.A = BN_CTX_get(ctx);
  g.B = BN_CTX_get(ctx);
  g.X = BN_CTX_get(ctx);
  g.D = BN_CTX_get(ctx);
  g.M = BN_CTX_get(ctx);
  g.Y = BN_CTX_get(ctx);
  g.T = BN_CTX_get(ctx);
  if (g.T == nullptr) return nullptr;
  BIGNUM* r = in != nullptr ? in : BN_new();
  if (r == nullptr) return nullptr;

  bool ok = start(g, a, n, ctx, secret);
  int sign = -1;
  if (ok && !secret && BN_is_odd(n) && BN_num_bits(n) <= 2048) {
    ok = binary_steps(g, n);
  } else {
    while (ok && !BN_is_zero(g.B)) {
      if (secret) {
        BIGNUM view = BN_consttime_view(g.A);
        ok = BN_div(g.D, g.M, &view, g.B, ctx) != 0;
      } else {
        ok = quotient(g, ctx);
      }
      ok = ok && rotate(g, ctx, secret);
      sign = -sign;
    }
  }
  ok = ok && finish(g, r, n, sign, ctx, secret ? BN_F_BN_MOD_INVERSE_NO_BRANCH : BN_F_BN_MOD_INVERSE);
  if (!ok) {
    if (in == nullptr) BN_free(r);
    return nullptr;
  }
  return r;
}

}  // namespace

BIGNUM* BN_mod_inverse(BIGNUM* r, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  if (((a->flags | n->flags) & BN_FLAG_CONSTANT_TIME) != 0) return BN_mod_inverse_no_branch(r, a, n, ctx);
  return inverse(r, a, n, ctx, false);
}

BIGNUM* BN_mod_inverse_no_branch(BIGNUM* r, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  return inverse(r, a, n, ctx, true);
}
