// GF(2^m): inversion, division, exponentiation, square roots and the quadratic solver.
// Side channels: all of them branch on the values (inversion by the binary extended
// algorithm, the others on the exponent's bits or the solver's draws), so they are for
// public values or values a caller has blinded.
#include "crypto/bn/fields.h"
#include "crypto/bn/gf2m_internal.h"
#include "crypto/bn/internal.h"

namespace {

// Attempts at a random start for the quadratic solver of an even degree.
constexpr int kSolveAttempts = 50;

void swap_records(BIGNUM*& x, BIGNUM*& y) {
  BIGNUM* t = x;
  x = y;
  y = t;
}

// Halves u while it has no constant term, and b with it (adding p first when b has one, so
// that b u^-1 stays the same).
[[nodiscard]] bool halve_while_even(BIGNUM* u, BIGNUM* b, const BIGNUM* p) {
  while (!BN_is_odd(u)) {
    if (BN_rshift1(u, u) == 0) return false;
    if (BN_is_odd(b) && BN_GF2m_add(b, b, p) == 0) return false;
    if (BN_rshift1(b, b) == 0) return false;
  }
  return true;
}

}  // namespace

int BN_GF2m_mod_inv(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  if (v == nullptr || BN_GF2m_mod(u, a, p) == 0 || BN_copy(v, p) == nullptr || BN_one(b) == 0 ||
      BN_zero(c) == 0)
    return 0;
  v->negative = 0;
  // Invariants: b a = u and c a = v (mod p); the degrees of u and v fall until u = 1. When
  // a and p share a factor, u and v meet at it and their sum is zero.
  while (!BN_is_zero(u)) {
    if (!halve_while_even(u, b, p)) return 0;
    if (BN_is_one(u)) return BN_copy(r, b) != nullptr;
    if (BN_num_bits(u) < BN_num_bits(v)) {
      swap_records(u, v);
      swap_records(b, c);
    }
    if (BN_GF2m_add(u, u, v) == 0 || BN_GF2m_add(b, b, c) == 0) return 0;
  }
  KV_BN_ERR(BN_F_BN_GF2M_MOD_INV, BN_R_NO_INVERSE);
  return 0;
}

int BN_GF2m_mod_inv_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* field = BN_CTX_get(ctx);
  if (field == nullptr || BN_GF2m_arr2poly(p, field) == 0) return 0;
  return BN_GF2m_mod_inv(r, a, field, ctx);
}

int BN_GF2m_mod_div(BIGNUM* r, const BIGNUM* y, const BIGNUM* x, const BIGNUM* p, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* inverse = BN_CTX_get(ctx);
  if (inverse == nullptr || BN_GF2m_mod_inv(inverse, x, p, ctx) == 0) return 0;
  return BN_GF2m_mod_mul(r, y, inverse, p, ctx);
}

int BN_GF2m_mod_div_arr(BIGNUM* r, const BIGNUM* y, const BIGNUM* x, const int p[], BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* field = BN_CTX_get(ctx);
  if (field == nullptr || BN_GF2m_arr2poly(p, field) == 0) return 0;
  return BN_GF2m_mod_div(r, y, x, field, ctx);
}

int BN_GF2m_mod_exp_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[], BN_CTX* ctx) {
  if (BN_is_zero(b)) return BN_one(r);
  // a^1 is a reduced, like every other power.
  if (b->used == 1 && b->words[0] == 1) return BN_GF2m_mod_arr(r, a, p);
  BnFrame frame(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  if (u == nullptr || BN_GF2m_mod_arr(u, a, p) == 0) return 0;
  // Left to right from the bit below the top one; u = a^(the bits above i).
  for (int i = BN_num_bits(b) - 2; i >= 0; --i) {
    if (BN_GF2m_mod_sqr_arr(u, u, p, ctx) == 0) return 0;
    if (BN_is_bit_set(b, i) != 0 && BN_GF2m_mod_mul_arr(u, u, a, p, ctx) == 0) return 0;
  }
  return BN_copy(r, u) != nullptr;
}

int BN_GF2m_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD_EXP) ? BN_GF2m_mod_exp_arr(r, a, b, terms.get(), ctx) : 0;
}

int BN_GF2m_mod_sqrt_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  if (p[0] == 0) return BN_zero(r);
  // Squaring is a bijection of GF(2^m) whose m-th power is the identity: the root is
  // a^(2^(m-1)), m - 1 squarings. Modulo a reducible p that may be no root, hence the check.
  BnFrame frame(ctx);
  BIGNUM* reduced = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  if (u == nullptr || BN_GF2m_mod_arr(reduced, a, p) == 0 || BN_copy(u, reduced) == nullptr) return 0;
  for (int i = 1; i < p[0]; ++i) {
    if (BN_GF2m_mod_sqr_arr(u, u, p, ctx) == 0) return 0;
  }
  BIGNUM* square = BN_CTX_get(ctx);
  if (square == nullptr || BN_GF2m_mod_sqr_arr(square, u, p, ctx) == 0) return 0;
  if (BN_GF2m_cmp(square, reduced) != 0) {
    KV_BN_ERR(BN_F_BN_GF2M_MOD_SQRT, BN_R_NOT_A_SQUARE);
    return 0;
  }
  return BN_copy(r, u) != nullptr;
}

int BN_GF2m_mod_sqrt(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD_SQRT) ? BN_GF2m_mod_sqrt_arr(r, a, terms.get(), ctx) : 0;
}

int BN_GF2m_mod_solve_quad_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  if (p[0] == 0) return BN_zero(r);
  BnFrame frame(ctx);
  BIGNUM* a0 = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  BIGNUM* w = BN_CTX_get(ctx);
  BIGNUM* rho = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_GF2m_mod_arr(a0, a, p) == 0) return 0;
  if (BN_is_zero(a0)) return BN_zero(r);
  const int m = p[0];
  if ((m & 1) != 0) {
    // The half-trace: z = sum of a^(2^(2i)) for i = 0 .. (m - 1) / 2.
    if (BN_copy(z, a0) == nullptr) return 0;
    for (int i = 1; i <= (m - 1) / 2; ++i) {
      if (BN_GF2m_mod_sqr_arr(z, z, p, ctx) == 0 || BN_GF2m_mod_sqr_arr(z, z, p, ctx) == 0 ||
          BN_GF2m_add(z, z, a0) == 0)
        return 0;
    }
  } else {
    // With a random rho of trace 1, z = sum over i of rho^(2^i) times a partial trace of a;
    // a rho whose w comes out zero had trace 0 and is drawn again.
    int attempts = 0;
    do {
      if (attempts++ == kSolveAttempts) {
        KV_BN_ERR(BN_F_BN_GF2M_MOD_SOLVE_QUAD_ARR, BN_R_TOO_MANY_ITERATIONS);
        return 0;
      }
      if (BN_rand(rho, m, 0, 0) == 0 || BN_GF2m_mod_arr(rho, rho, p) == 0 || BN_zero(z) == 0 ||
          BN_copy(w, rho) == nullptr)
        return 0;
      for (int i = 1; i < m; ++i) {
        if (BN_GF2m_mod_sqr_arr(z, z, p, ctx) == 0 || BN_GF2m_mod_sqr_arr(t, w, p, ctx) == 0 ||
            BN_GF2m_mod_mul_arr(w, t, a0, p, ctx) == 0 || BN_GF2m_add(z, z, w) == 0 ||
            BN_GF2m_add(w, t, rho) == 0)
          return 0;
      }
    } while (BN_is_zero(w));
  }
  // z^2 + z = a exactly when a has trace 0.
  if (BN_GF2m_mod_sqr_arr(w, z, p, ctx) == 0 || BN_GF2m_add(w, z, w) == 0) return 0;
  if (BN_GF2m_cmp(w, a0) != 0) {
    KV_BN_ERR(BN_F_BN_GF2M_MOD_SOLVE_QUAD_ARR, BN_R_NO_SOLUTION);
    return 0;
  }
  return BN_copy(r, z) != nullptr;
}

int BN_GF2m_mod_solve_quad(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD_SOLVE_QUAD) ? BN_GF2m_mod_solve_quad_arr(r, a, terms.get(), ctx) : 0;
}
