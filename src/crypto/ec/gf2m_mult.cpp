// Scalar multiplication over binary fields: single points by the x-only Montgomery
// ladder of Lopez and Dahab in projective coordinates, with the affine y recovered at
// the end; sums of many products by the windowed-NAF routine.
#include <initializer_list>

#include "crypto/bn/fields.h"
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

int fmul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return BN_GF2m_mod_mul_arr(r, a, b, g->poly, ctx);
}
int fsqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return BN_GF2m_mod_sqr_arr(r, a, g->poly, ctx);
}

// (x1, z1) = (x1, z1) + (x2, z2), whose difference has affine x coordinate x:
// z1' = (x1 z2 + x2 z1)^2, x1' = x z1' + (x1 z2)(x2 z1).
int madd(const EC_GROUP* g, const BIGNUM* x, BIGNUM* x1, BIGNUM* z1, const BIGNUM* x2, const BIGNUM* z2,
         BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  BIGNUM* t2 = BN_CTX_get(ctx);
  if (t2 == nullptr) return 0;
  if (BN_copy(t1, x) == nullptr || fmul(g, x1, x1, z2, ctx) == 0 || fmul(g, z1, z1, x2, ctx) == 0 ||
      fmul(g, t2, x1, z1, ctx) == 0 || BN_GF2m_add(z1, z1, x1) == 0 || fsqr(g, z1, z1, ctx) == 0 ||
      fmul(g, x1, z1, t1, ctx) == 0 || BN_GF2m_add(x1, x1, t2) == 0) {
    return 0;
  }
  return 1;
}

// (x, z) = 2 (x, z): x' = x^4 + b z^4, z' = x^2 z^2.
int mdbl(const EC_GROUP* g, BIGNUM* x, BIGNUM* z, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  if (t1 == nullptr) return 0;
  if (fsqr(g, x, x, ctx) == 0 || fsqr(g, t1, z, ctx) == 0 || fmul(g, z, x, t1, ctx) == 0 ||
      fsqr(g, x, x, ctx) == 0 || fsqr(g, t1, t1, ctx) == 0 || fmul(g, t1, &g->b, t1, ctx) == 0 ||
      BN_GF2m_add(x, x, t1) == 0) {
    return 0;
  }
  return 1;
}

// t = 1/t through a random l: 1/t = l / (t l), so the inversion, which branches on its
// operand, sees a value unrelated to t.
int blinded_inverse(const EC_GROUP* g, BIGNUM* t, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* l = BN_CTX_get(ctx);
  if (l == nullptr) return 0;
  const int m = BN_num_bits(&g->field) - 1;
  do {
    if (BN_pseudo_rand(l, m, -1, 0) == 0) return 0;
  } while (BN_is_zero(l));
  return fmul(g, t, t, l, ctx) == 1 && BN_GF2m_mod_inv_arr(t, t, g->poly, ctx) == 1 &&
         fmul(g, t, t, l, ctx) == 1;
}

// The affine k P from (x1, z1) = k P and (x2, z2) = (k + 1) P, P = (x, y). Returns 1 for
// a point, 2 for the point at infinity, 0 on failure.
int mxy(const EC_GROUP* g, const BIGNUM* x, const BIGNUM* y, BIGNUM* x1, BIGNUM* z1, BIGNUM* x2, BIGNUM* z2,
        BN_CTX* ctx) {
  if (BN_is_zero(z1)) return 2;
  if (BN_is_zero(z2)) {
    // k P = -P
    if (BN_copy(x1, x) == nullptr || BN_GF2m_add(x2, x, y) == 0) return 0;
    return 1;
  }
  BnFrame frame(ctx);
  BIGNUM* t3 = BN_CTX_get(ctx);
  BIGNUM* t4 = BN_CTX_get(ctx);
  if (t4 == nullptr) return 0;
  if (fmul(g, t3, z1, z2, ctx) == 0 || fmul(g, z1, z1, x, ctx) == 0 || BN_GF2m_add(z1, z1, x1) == 0 ||
      fmul(g, z2, z2, x, ctx) == 0 || fmul(g, x1, z2, x1, ctx) == 0 || BN_GF2m_add(z2, z2, x2) == 0 ||
      fmul(g, z2, z2, z1, ctx) == 0 || fsqr(g, t4, x, ctx) == 0 || BN_GF2m_add(t4, t4, y) == 0 ||
      fmul(g, t4, t4, t3, ctx) == 0 || BN_GF2m_add(t4, t4, z2) == 0 || fmul(g, t3, t3, x, ctx) == 0 ||
      blinded_inverse(g, t3, ctx) == 0 || fmul(g, t4, t3, t4, ctx) == 0 || fmul(g, x1, x1, t3, ctx) == 0 ||
      BN_GF2m_add(z2, x1, x) == 0 || fmul(g, z2, z2, t4, ctx) == 0 || BN_GF2m_add(z2, z2, y) == 0) {
    return 0;
  }
  return BN_copy(x2, z2) != nullptr ? 1 : 0;
}

}  // namespace

// Side channels: `bits` steps whatever k is, each one addition and one doubling between
// swaps by mask; the field products work on numbers whose lengths follow the values.
int ec_GF2m_montgomery_point_multiply(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int bits,
                                      const EC_POINT* point, BN_CTX* given) {
  constexpr int f = EC_F_EC_GF2M_MONTGOMERY_POINT_MULTIPLY;
  if (r == point) {
    KV_EC_ERR(f, EC_R_INVALID_ARGUMENT);
    return 0;
  }
  if (point == nullptr || BN_is_zero(k) || EC_POINT_is_at_infinity(group, point))
    return EC_POINT_set_to_infinity(group, r);
  if (!BN_is_one(&point->Z)) {
    KV_EC_ERR(f, EC_R_INVALID_ARGUMENT);
    return 0;
  }
  const BIGNUM* x = &point->X;
  const BIGNUM* y = &point->Y;
  // A point with x = 0 has order two.
  if (BN_is_zero(x)) {
    if (BN_is_odd(k)) return EC_POINT_copy(r, point);
    return EC_POINT_set_to_infinity(group, r);
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x1, z1, x2, z2] = ec_scratch<4>(ctx);
  if (z2 == nullptr) return 0;
  const int words = group->field.used + 1;
  // (x1, z1) = P, (x2, z2) = 2P.
  if (BN_GF2m_mod_arr(x1, x, group->poly) == 0 || BN_one(z1) == 0 || fsqr(group, z2, x1, ctx) == 0 ||
      fsqr(group, x2, z2, ctx) == 0 || BN_GF2m_add(x2, x2, &group->b) == 0) {
    return 0;
  }
  // The top bit is the one the ladder starts from.
  for (int i = bits - 2; i >= 0; --i) {
    const BN_WORD mask = BN_WORD{0} - static_cast<BN_WORD>(BN_is_bit_set(k, i) & 1);
    if (ec_bn_cswap(mask, x1, x2, words) == 0 || ec_bn_cswap(mask, z1, z2, words) == 0 ||
        madd(group, x, x2, z2, x1, z1, ctx) == 0 || mdbl(group, x1, z1, ctx) == 0 ||
        ec_bn_cswap(mask, x1, x2, words) == 0 || ec_bn_cswap(mask, z1, z2, words) == 0) {
      return 0;
    }
  }
  const int got = mxy(group, x, y, x1, z1, x2, z2, ctx);
  if (got == 0) return 0;
  if (got == 2) return EC_POINT_set_to_infinity(group, r);
  if (BN_copy(&r->X, x1) == nullptr || BN_copy(&r->Y, x2) == nullptr || BN_one(&r->Z) == 0) return 0;
  r->Z_is_one = 1;
  for (BIGNUM* t : {x1, z1, x2, z2}) BN_wipe(t);
  return 1;
}

int ec_GF2m_simple_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                       const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* given) {
  // Many products share the windowed-NAF pass; one or two take the ladder each.
  if (num > 2 || (scalar != nullptr && num >= 2) ||
      (scalar != nullptr && num == 0 && ec_wNAF_have_precompute_mult(group))) {
    return ec_wNAF_mul(group, r, scalar, num, points, scalars, given);
  }
  if (scalar != nullptr && group->generator == nullptr) {
    KV_EC_ERR(EC_F_EC_GF2M_MONTGOMERY_POINT_MULTIPLY, EC_R_UNDEFINED_GENERATOR);
    return 0;
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  EC_POINT* acc = EC_POINT_new(group);
  EC_POINT* term = EC_POINT_new(group);
  int ok = acc != nullptr && term != nullptr && EC_POINT_set_to_infinity(group, acc) == 1;
  const auto product = [&](const BIGNUM* k, const EC_POINT* p) {
    BIGNUM magnitude = *k;
    magnitude.negative = 0;
    magnitude.flags = (k->flags & ~BN_FLAG_HEAP_RECORD) | BN_FLAG_STATIC_WORDS;
    ok = ok && ec_GF2m_montgomery_point_multiply(group, term, &magnitude, BN_num_bits(k), p, ctx) == 1;
    if (ok && BN_is_negative(k)) ok = EC_POINT_invert(group, term, ctx);
    ok = ok && EC_POINT_add(group, acc, acc, term, ctx) == 1;
  };
  if (scalar != nullptr) product(scalar, group->generator);
  for (size_t i = 0; i < num; ++i) product(scalars[i], points[i]);
  ok = ok && EC_POINT_copy(r, acc) == 1;
  EC_POINT_free(acc);
  EC_POINT_free(term);
  return ok;
}

int ec_GF2m_simple_precompute_mult(EC_GROUP* group, BN_CTX* ctx) {
  return ec_wNAF_precompute_mult(group, ctx);
}

int ec_GF2m_simple_have_precompute_mult(const EC_GROUP* group) { return ec_wNAF_have_precompute_mult(group); }
