// Multiplication by a secret scalar: key generation, agreement and signing. On a named
// prime curve the generator takes the fixed-base comb (comb.cpp). Otherwise the scalar k
// is first made k + m or k + 2m, m the order of the whole curve group (order times
// cofactor), whichever has exactly one bit more than m, so the number of steps does not
// depend on k; prime fields then run fixed 4-bit windows over a table of the point's
// multiples (comb.cpp), or, for a point of small order, a Montgomery ladder in Jacobian
// coordinates with the two points swapped by mask before and after each step; binary
// fields take the x-only ladder of the binary method. A prime-field result is rescaled at
// random before anything inverts its Z.
#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/ct.h"
#include "crypto/ec/internal.h"

int ec_bn_cswap(BN_WORD mask, BIGNUM* a, BIGNUM* b, int words) {
  if (bn_wexpand(a, words) == nullptr || bn_wexpand(b, words) == nullptr) return 0;
  // Words above `used` have no meaning: clear them so the swapped values stay exact.
  for (int i = a->used; i < words; ++i) a->words[i] = 0;
  for (int i = b->used; i < words; ++i) b->words[i] = 0;
  for (int i = 0; i < words; ++i) {
    const BN_WORD t = mask & (a->words[i] ^ b->words[i]);
    a->words[i] ^= t;
    b->words[i] ^= t;
  }
  const auto imask = static_cast<unsigned>(mask & 1U) * ~0U;
  const auto swap_int = [imask](int* x, int* y) {
    const unsigned t = imask & (static_cast<unsigned>(*x) ^ static_cast<unsigned>(*y));
    *x = static_cast<int>(static_cast<unsigned>(*x) ^ t);
    *y = static_cast<int>(static_cast<unsigned>(*y) ^ t);
  };
  swap_int(&a->used, &b->used);
  swap_int(&a->negative, &b->negative);
  return 1;
}

namespace {

int point_cswap(BN_WORD mask, EC_POINT* a, EC_POINT* b, int words) {
  if (ec_bn_cswap(mask, &a->X, &b->X, words) == 0 || ec_bn_cswap(mask, &a->Y, &b->Y, words) == 0 ||
      ec_bn_cswap(mask, &a->Z, &b->Z, words) == 0) {
    return 0;
  }
  const auto imask = static_cast<unsigned>(mask & 1U) * ~0U;
  const unsigned t = imask & (static_cast<unsigned>(a->Z_is_one) ^ static_cast<unsigned>(b->Z_is_one));
  a->Z_is_one = static_cast<int>(static_cast<unsigned>(a->Z_is_one) ^ t);
  b->Z_is_one = static_cast<int>(static_cast<unsigned>(b->Z_is_one) ^ t);
  return 1;
}

// Bit i of a number held in at least i / BN_WORD_BITS + 1 words, read without a test on
// the number's length.
BN_WORD bit_mask(const BIGNUM* k, int i) {
  const BN_WORD w = k->words[i / BN_WORD_BITS];
  return BN_WORD{0} - ((w >> (i % BN_WORD_BITS)) & 1);
}

// A point that follows a secret has its Z scaled by a random l, (X l^2, Y l^3, Z l), so
// that the inversion that makes it affine later works on a value unrelated to the secret.
int rescale(const EC_GROUP* group, EC_POINT* p, BN_CTX* ctx) {
  if (EC_POINT_is_at_infinity(group, p)) return 1;
  BnFrame frame(ctx);
  BIGNUM* l = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  bool ok = t != nullptr;
  do {
    ok = ok && BN_pseudo_rand_range(l, &group->field) == 1;
  } while (ok && BN_is_zero(l));
  const auto mul = group->meth->field_mul;
  ok = ok && ec_field_encode(group, l, l, ctx) == 1 && mul(group, &p->Z, &p->Z, l, ctx) == 1 &&
       group->meth->field_sqr(group, t, l, ctx) == 1 && mul(group, &p->X, &p->X, t, ctx) == 1 &&
       mul(group, t, t, l, ctx) == 1 && mul(group, &p->Y, &p->Y, t, ctx) == 1;
  p->Z_is_one = 0;
  return ok ? 1 : 0;
}

// The Jacobian ladder over prime fields: r = k point for k of exactly top + 1 bits.
// Side channels: the swaps are by mask and every step runs one addition and one doubling
// whatever the bit; the result is rescaled at random before any inversion; the field
// arithmetic works on numbers whose lengths follow the values.
int gfp_ladder(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int top, const EC_POINT* point,
               BN_CTX* ctx) {
  const int words = group->field.used + 1;
  EC_POINT* r0 = EC_POINT_new(group);
  EC_POINT* r1 = EC_POINT_new(group);
  int ok = r0 != nullptr && r1 != nullptr && EC_POINT_copy(r0, point) == 1 &&
           EC_POINT_dbl(group, r1, point, ctx) == 1;
  // Both points carry a general Z from here on, so the cost of an addition does not tell
  // which of them is which.
  if (ok) r0->Z_is_one = 0;
  for (int i = top - 1; ok && i >= 0; --i) {
    const BN_WORD mask = bit_mask(k, i);
    ok = point_cswap(mask, r0, r1, words) == 1 && group->meth->add(group, r1, r0, r1, ctx) == 1 &&
         group->meth->dbl(group, r0, r0, ctx) == 1 && point_cswap(mask, r0, r1, words) == 1;
  }
  ok = ok && rescale(group, r0, ctx) == 1;
  ok = ok && EC_POINT_copy(r, r0) == 1;
  EC_POINT_clear_free(r0);
  EC_POINT_clear_free(r1);
  return ok;
}

}  // namespace

int ec_point_mul_secret(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, const EC_POINT* point,
                        BN_CTX* given) {
  if (point == nullptr) point = group->generator;
  if (point == nullptr) {
    KV_EC_ERR(EC_F_EC_POINT_MUL_SECRET, EC_R_UNDEFINED_GENERATOR);
    return 0;
  }
  if (point->meth != group->meth || r->meth != group->meth) {
    KV_EC_ERR(EC_F_EC_POINT_MUL_SECRET, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (BN_is_zero(&group->order)) {
    KV_EC_ERR(EC_F_EC_POINT_MUL_SECRET, EC_R_UNKNOWN_ORDER);
    return 0;
  }
  if (BN_is_negative(k) || BN_ucmp(k, &group->order) >= 0) {
    KV_EC_ERR(EC_F_EC_POINT_MUL_SECRET, EC_R_INVALID_ARGUMENT);
    return 0;
  }
  if (EC_POINT_is_at_infinity(group, point)) return EC_POINT_set_to_infinity(group, r);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  // The generator of a named prime curve takes the fixed-base comb.
  if (point == group->generator) {
    const int comb = ec_GFp_comb_mul_generator(group, r, k, ctx);
    if (comb >= 0) return comb == 1 && rescale(group, r, ctx) == 1 ? 1 : 0;
  }
  BnFrame frame(ctx);
  auto [m, k1, k2] = ec_scratch<3>(ctx);
  if (k2 == nullptr) return 0;
  // m: the exponent of the whole group, so that m P = 0 for every point of the curve.
  if (BN_copy(m, &group->order) == nullptr) return 0;
  if (!BN_is_zero(&group->cofactor) && !BN_is_one(&group->cofactor) &&
      BN_mul(m, m, &group->cofactor, ctx) == 0) {
    return 0;
  }
  const int top = BN_num_bits(m);
  const int words = top / BN_WORD_BITS + 1;
  // k1 = k + m, k2 = k + 2m; the one with bit `top` set is taken by mask.
  if (BN_add(k1, k, m) == 0 || BN_add(k2, k1, m) == 0 || bn_wexpand(k1, words) == nullptr ||
      bn_wexpand(k2, words) == nullptr) {
    return 0;
  }
  for (int i = k1->used; i < words; ++i) k1->words[i] = 0;
  for (int i = k2->used; i < words; ++i) k2->words[i] = 0;
  const BN_WORD take_k2 = ~bit_mask(k1, top);
  for (int i = 0; i < words; ++i) k1->words[i] = kv::ct::select(take_k2, k2->words[i], k1->words[i]);
  // k1 now has exactly top + 1 bits; its length is public.
  k1->used = words;
  bn_normalize(k1);
  int ok;
  if (group->meth->field_type == NID_X9_62_characteristic_two_field) {
    ok = ec_GF2m_montgomery_point_multiply(group, r, k1, top + 1, point, ctx);
  } else {
    ok = ec_GFp_window_mul(group, r, k1, top, point, ctx);
    if (ok == 1) ok = rescale(group, r, ctx);
    if (ok < 0) ok = gfp_ladder(group, r, k1, top, point, ctx);
  }
  BN_wipe(k1);
  BN_wipe(k2);
  return ok;
}
