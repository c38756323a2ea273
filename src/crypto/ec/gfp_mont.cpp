// Prime fields in Montgomery form: field elements are kept as a R mod p, so products and
// squares are Montgomery multiplications. The group holds the Montgomery context (field
// data 1) and R mod p, the value one (field data 2).
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

// Fills a method table whose remaining entries come from the simple prime-field base. Setting a
// curve builds the context and the encoded one, hangs both on the group, then lets the base store
// the curve. The field operations read these two pointers and report an uninitialized group while
// the one they need is null. The group owns both: they are released together, and copying a group
// duplicates them, so no two groups share them.
const BN_MONT_CONTEXT* mont_of(const EC_GROUP* group) {
  return static_cast<const BN_MONT_CONTEXT*>(group->field_data1);
}

// Both pointers are nulled after the free, so a later release cannot free them twice and a later
// field operation reports an error instead of using freed memory.
void release_field_data(EC_GROUP* group, bool wipe) {
  BN_MONT_CONTEXT_free(static_cast<BN_MONT_CONTEXT*>(group->field_data1));
  group->field_data1 = nullptr;
  auto* one = static_cast<BIGNUM*>(group->field_data2);
  if (wipe) {
    BN_free_wiped(one);
  } else {
    BN_free(one);
  }
  group->field_data2 = nullptr;
}

int mont_group_init(EC_GROUP* group) {
  group->field_data1 = nullptr;
  group->field_data2 = nullptr;
  return ec_GFp_simple_group_init(group);
}

void mont_group_finish(EC_GROUP* group) {
  release_field_data(group, false);
  ec_GFp_simple_group_finish(group);
}

void mont_group_clear_finish(EC_GROUP* group) {
  release_field_data(group, true);
  ec_GFp_simple_group_clear_finish(group);
}

// The old field data of dst goes first, or the new pointers would leak it. A source with no curve
// set yet is a success with both pointers null. If duplicating the one fails, the context is
// dropped too, so dst never keeps half a pair.
int mont_group_copy(EC_GROUP* dst, const EC_GROUP* src) {
  release_field_data(dst, false);
  if (ec_GFp_simple_group_copy(dst, src) == 0) return 0;
  if (src->field_data1 == nullptr) return 1;
  BN_MONT_CONTEXT* mont = BN_MONT_CONTEXT_new();
  if (mont == nullptr) return 0;
  if (BN_MONT_CONTEXT_copy(mont, mont_of(src)) == nullptr) {
    BN_MONT_CONTEXT_free(mont);
    return 0;
  }
  dst->field_data1 = mont;
  if (src->field_data2 != nullptr) {
    dst->field_data2 = BN_dup(static_cast<const BIGNUM*>(src->field_data2));
    if (dst->field_data2 == nullptr) {
      release_field_data(dst, false);
      return 0;
    }
  }
  return 1;
}

int mont_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* given) {
  release_field_data(group, false);
  // Moduli below 4 are refused by length: 3 has 2 bits and fails, 5 has 3 and passes. Montgomery
  // reduction needs an odd p, because p must be invertible modulo R, a power of two.
  if (BN_num_bits(p) <= 2 || !BN_is_odd(p) || BN_is_negative(p)) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_GROUP_SET_CURVE, EC_R_INVALID_FIELD);
    return 0;
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BN_MONT_CONTEXT* mont = BN_MONT_CONTEXT_new();
  BIGNUM* one = BN_new();
  if (mont == nullptr || one == nullptr || BN_MONT_CONTEXT_set(mont, p, ctx) == 0 ||
      BN_to_montgomery(one, BN_value_one(), mont, ctx) == 0) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_GROUP_SET_CURVE, ERR_R_BN_LIB);
    BN_MONT_CONTEXT_free(mont);
    BN_free(one);
    return 0;
  }
  // Installed before the base call, so that any field operation made through the group during that
  // call finds its context. From here the group owns both, which is why a failure below goes
  // through release_field_data.
  group->field_data1 = mont;
  group->field_data2 = one;
  if (ec_GFp_simple_group_set_curve(group, p, a, b, ctx) == 0) {
    release_field_data(group, false);
    return 0;
  }
  return 1;
}

// The product of aR and bR is multiplied by R^-1, giving abR, so the result stays in form. With p
// = 13 and R = 16, 2 and 5 are kept as 6 and 2; 6 * 2 * 9 mod 13 = 4, which is 10 * 16 mod 13.
int mont_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (group->field_data1 == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_FIELD_MUL, EC_R_NOT_INITIALIZED);
    return 0;
  }
  return BN_mod_mul_montgomery(r, a, b, mont_of(group), ctx);
}

int mont_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->field_data1 == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_FIELD_SQR, EC_R_NOT_INITIALIZED);
    return 0;
  }
  return BN_mod_mul_montgomery(r, a, a, mont_of(group), ctx);
}

int mont_field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->field_data1 == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_FIELD_ENCODE, EC_R_NOT_INITIALIZED);
    return 0;
  }
  return BN_to_montgomery(r, a, mont_of(group), ctx);
}

int mont_field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->field_data1 == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_FIELD_DECODE, EC_R_NOT_INITIALIZED);
    return 0;
  }
  return BN_from_montgomery(r, a, mont_of(group), ctx);
}

// One in this form is R mod p, not the integer 1, so it is copied from the value computed with the
// curve.
int mont_field_set_to_one(const EC_GROUP* group, BIGNUM* r, BN_CTX*) {
  if (group->field_data2 == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_MONT_FIELD_SET_TO_ONE, EC_R_NOT_INITIALIZED);
    return 0;
  }
  return BN_copy(r, static_cast<const BIGNUM*>(group->field_data2)) != nullptr ? 1 : 0;
}

constexpr EC_METHOD mont_method() {
  EC_METHOD m = ec_GFp_simple_method_base();
  m.group_init = mont_group_init;
  m.group_finish = mont_group_finish;
  m.group_clear_finish = mont_group_clear_finish;
  m.group_copy = mont_group_copy;
  m.group_set_curve = mont_group_set_curve;
  m.field_mul = mont_field_mul;
  m.field_sqr = mont_field_sqr;
  m.field_encode = mont_field_encode;
  m.field_decode = mont_field_decode;
  m.field_set_to_one = mont_field_set_to_one;
  return m;
}

}  // namespace

const EC_METHOD* EC_GFp_mont_method() {
  static constexpr EC_METHOD kMethod = mont_method();
  return &kMethod;
}
