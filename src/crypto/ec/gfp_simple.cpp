// Prime fields, the simple method: plain residues, products and squares reduced by the
// generic remainder. The group and point records, the coordinates and the curve test are
// shared with the Montgomery and NIST methods, which differ only in the field operations.
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

// Implements elliptic-curve groups and points over a prime field and publishes them as one method
// table with static storage, so the returned pointer stays valid and can be compared for identity.
// Setting a curve stores the modulus plain and the coefficients reduced and encoded; the readers
// decode them again. A point is a triple (X, Y, Z) standing for x = X/Z^2, y = Y/Z^3, with Z = 0
// for infinity and Z_is_one as a cached shortcut. Coordinates are reduced modulo the group's
// field, so the curve must be set before points are filled or read.
const EC_METHOD* EC_GFp_simple_method() {
  static constexpr EC_METHOD kMethod = ec_GFp_simple_method_base();
  return &kMethod;
}

// A null hook means that the method keeps plain residues, so encoding is just a copy. Callers in
// this module pass the same number as r and a to encode in place.
int ec_field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->meth->field_encode != nullptr) return group->meth->field_encode(group, r, a, ctx);
  return BN_copy(r, a) != nullptr ? 1 : 0;
}

int ec_field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->meth->field_decode != nullptr) return group->meth->field_decode(group, r, a, ctx);
  return BN_copy(r, a) != nullptr ? 1 : 0;
}

// One has its own hook because its encoded form need not be the integer 1; without the hook it is
// exactly 1.
int ec_field_one(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx) {
  if (group->meth->field_set_to_one != nullptr) return group->meth->field_set_to_one(group, r, ctx);
  return BN_one(r);
}

int ec_GFp_simple_group_init(EC_GROUP* group) {
  BN_init(&group->field);
  BN_init(&group->a);
  BN_init(&group->b);
  group->a_is_minus3 = 0;
  return 1;
}

void ec_GFp_simple_group_finish(EC_GROUP* group) {
  BN_free(&group->field);
  BN_free(&group->a);
  BN_free(&group->b);
}

// Takes the same three numbers as the plain finish, but wipes their contents before release.
void ec_GFp_simple_group_clear_finish(EC_GROUP* group) {
  BN_free_wiped(&group->field);
  BN_free_wiped(&group->a);
  BN_free_wiped(&group->b);
}

int ec_GFp_simple_group_copy(EC_GROUP* dst, const EC_GROUP* src) {
  if (BN_copy(&dst->field, &src->field) == nullptr || BN_copy(&dst->a, &src->a) == nullptr ||
      BN_copy(&dst->b, &src->b) == nullptr) {
    return 0;
  }
  dst->a_is_minus3 = src->a_is_minus3;
  return 1;
}

int ec_GFp_simple_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                  BN_CTX* given) {
  // The field must be an odd prime of more than two bits; primality is the caller's.
  if (BN_num_bits(p) <= 2 || !BN_is_odd(p) || BN_is_negative(p)) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_GROUP_SET_CURVE, EC_R_INVALID_FIELD);
    return 0;
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  // The encode hook is given the group but not p, so the modulus is stored before the coefficients
  // are encoded.
  if (tmp == nullptr || BN_copy(&group->field, p) == nullptr) return 0;
  if (BN_mod_nonneg(tmp, a, p, ctx) == 0 || ec_field_encode(group, &group->a, tmp, ctx) == 0) return 0;
  if (BN_mod_nonneg(tmp, b, p, ctx) == 0 || ec_field_encode(group, &group->b, tmp, ctx) == 0) return 0;
  // a = -3 lets doubling take a shorter path.
  if (BN_mod_nonneg(tmp, a, p, ctx) == 0 || BN_add_word(tmp, 3) == 0) return 0;
  group->a_is_minus3 = BN_cmp(tmp, p) == 0 ? 1 : 0;
  return 1;
}

// Null outputs are skipped. The modulus is stored plain and needs no decoding, so a request for p
// alone returns before a scratch pool is needed.
int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* given) {
  if (p != nullptr && BN_copy(p, &group->field) == nullptr) return 0;
  if (a == nullptr && b == nullptr) return 1;
  EcCtx scope(given);
  if (scope.get() == nullptr) return 0;
  if (a != nullptr && ec_field_decode(group, a, &group->a, scope.get()) == 0) return 0;
  if (b != nullptr && ec_field_decode(group, b, &group->b, scope.get()) == 0) return 0;
  return 1;
}

// The degree of a prime field is the bit length of its modulus: 5 for p = 23.
int ec_GFp_simple_group_get_degree(const EC_GROUP* group) { return BN_num_bits(&group->field); }

// Returns 1 for a usable curve and 0 both for a zero discriminant and for a failed computation;
// only the first pushes EC_R_DISCRIMINANT_IS_ZERO here.
int ec_GFp_simple_group_check_discriminant(const EC_GROUP* group, BN_CTX* given) {
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [a, b, t0, t1] = ec_scratch<4>(ctx);
  if (t1 == nullptr) return 0;
  const BIGNUM* p = &group->field;
  if (ec_field_decode(group, a, &group->a, ctx) == 0 || ec_field_decode(group, b, &group->b, ctx) == 0)
    return 0;
  // 4 a^3 + 27 b^2 must not vanish modulo p.
  if (BN_is_zero(a)) {
    // With a = 0 the sum is 27 b^2, which vanishes only for b = 0 because the prime is not 3.
    // Likewise 4 a^3 cannot vanish for a nonzero a, as the prime is odd.
    if (BN_is_zero(b)) {
      KV_EC_ERR(EC_F_EC_GFP_SIMPLE_GROUP_CHECK_DISCRIMINANT, EC_R_DISCRIMINANT_IS_ZERO);
      return 0;
    }
    return 1;
  }
  if (BN_is_zero(b)) return 1;
  // The shift and the multiplication by 27 leave unreduced values; the final modular addition
  // reduces the sum into a, whose old value is no longer needed. For p = 7, a = 4, b = 2: a^3 is
  // 1, so t0 = 4, t1 = 4 * 27 = 108, and 112 mod 7 = 0, a singular curve.
  if (BN_mod_sqr(t0, a, p, ctx) == 0 || BN_mod_mul(t1, t0, a, p, ctx) == 0 || BN_lshift(t0, t1, 2) == 0 ||
      BN_mod_sqr(t1, b, p, ctx) == 0 || BN_mul_word(t1, 27) == 0 || BN_mod_add(a, t0, t1, p, ctx) == 0) {
    return 0;
  }
  if (BN_is_zero(a)) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_GROUP_CHECK_DISCRIMINANT, EC_R_DISCRIMINANT_IS_ZERO);
    return 0;
  }
  return 1;
}

// The fresh Z is zero, so a new point already has the form that set_to_infinity gives.
int ec_GFp_simple_point_init(EC_POINT* point) {
  BN_init(&point->X);
  BN_init(&point->Y);
  BN_init(&point->Z);
  point->Z_is_one = 0;
  return 1;
}

void ec_GFp_simple_point_finish(EC_POINT* point) {
  BN_free(&point->X);
  BN_free(&point->Y);
  BN_free(&point->Z);
}

void ec_GFp_simple_point_clear_finish(EC_POINT* point) {
  BN_free_wiped(&point->X);
  BN_free_wiped(&point->Y);
  BN_free_wiped(&point->Z);
  point->Z_is_one = 0;
}

int ec_GFp_simple_point_copy(EC_POINT* dst, const EC_POINT* src) {
  if (BN_copy(&dst->X, &src->X) == nullptr || BN_copy(&dst->Y, &src->Y) == nullptr ||
      BN_copy(&dst->Z, &src->Z) == nullptr) {
    return 0;
  }
  dst->Z_is_one = src->Z_is_one;
  return 1;
}

// Z = 0 alone marks infinity. X and Y keep their old values and carry no meaning then.
int ec_GFp_simple_point_set_to_infinity(const EC_GROUP*, EC_POINT* point) {
  point->Z_is_one = 0;
  return BN_zero(&point->Z);
}

// Each null coordinate is left as it was, and Z_is_one changes only when z is given. A failure
// part way leaves the coordinates already written in place.
int ec_GFp_simple_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                                  const BIGNUM* y, const BIGNUM* z, BN_CTX* given) {
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  const BIGNUM* p = &group->field;
  if (x != nullptr &&
      (BN_mod_nonneg(&point->X, x, p, ctx) == 0 || ec_field_encode(group, &point->X, &point->X, ctx) == 0)) {
    return 0;
  }
  if (y != nullptr &&
      (BN_mod_nonneg(&point->Y, y, p, ctx) == 0 || ec_field_encode(group, &point->Y, &point->Y, ctx) == 0)) {
    return 0;
  }
  if (z != nullptr) {
    if (BN_mod_nonneg(&point->Z, z, p, ctx) == 0) return 0;
    // The flag is taken from the plain residue, before encoding, since an encoded one may look
    // different. Reduction comes first, so z = p + 1 also counts as one.
    point->Z_is_one = BN_is_one(&point->Z) ? 1 : 0;
    if (group->meth->field_encode != nullptr) {
      if (point->Z_is_one) return ec_field_one(group, &point->Z, ctx);
      return ec_field_encode(group, &point->Z, &point->Z, ctx);
    }
  }
  return 1;
}

// Returns the stored triple decoded but not divided by powers of Z, so different triples may
// describe the same point.
int ec_GFp_simple_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                                  BIGNUM* y, BIGNUM* z, BN_CTX* given) {
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  if (x != nullptr && ec_field_decode(group, x, &point->X, ctx) == 0) return 0;
  if (y != nullptr && ec_field_decode(group, y, &point->Y, ctx) == 0) return 0;
  if (z != nullptr && ec_field_decode(group, z, &point->Z, ctx) == 0) return 0;
  return 1;
}

// Stores (x, y, 1), which also sets Z_is_one. Whether the pair satisfies the curve equation is not
// tested here.
int ec_GFp_simple_point_set_affine_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                               const BIGNUM* y, BN_CTX* ctx) {
  if (x == nullptr || y == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_POINT_SET_AFFINE_COORDINATES, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ec_GFp_simple_set_Jprojective_coordinates_GFp(group, point, x, y, BN_value_one(), ctx);
}

// Computes x = X/Z^2 and y = Y/Z^3 with a single inversion; infinity has no affine form and is an
// error. For p = 23 and (8, 1, 2): the inverse of 2 is 12, its square 6 and its cube 3, giving x =
// 48 mod 23 = 2 and y = 3.
int ec_GFp_simple_point_get_affine_coordinates(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                               BIGNUM* y, BN_CTX* given) {
  if (ec_GFp_simple_is_at_infinity(group, point)) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_POINT_GET_AFFINE_COORDINATES, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [z, zinv, zinv2] = ec_scratch<3>(ctx);
  if (zinv2 == nullptr) return 0;
  const BIGNUM* p = &group->field;
  // With Z = 1 the stored X and Y are already affine, which saves the inversion.
  if (point->Z_is_one) {
    if (x != nullptr && ec_field_decode(group, x, &point->X, ctx) == 0) return 0;
    if (y != nullptr && ec_field_decode(group, y, &point->Y, ctx) == 0) return 0;
    return 1;
  }
  if (ec_field_decode(group, z, &point->Z, ctx) == 0) return 0;
  if (BN_mod_inverse(zinv, z, p, ctx) == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_POINT_GET_AFFINE_COORDINATES, ERR_R_BN_LIB);
    return 0;
  }
  if (BN_mod_sqr(zinv2, zinv, p, ctx) == 0) return 0;
  // Coordinates are decoded first, so the plain modular product is right for every representation;
  // z is free again and serves as the temporary.
  if (x != nullptr &&
      (ec_field_decode(group, z, &point->X, ctx) == 0 || BN_mod_mul(x, z, zinv2, p, ctx) == 0)) {
    return 0;
  }
  // zinv2 is overwritten with the inverse cube here, so x has to be finished before y.
  if (y != nullptr &&
      (BN_mod_mul(zinv2, zinv2, zinv, p, ctx) == 0 || ec_field_decode(group, z, &point->Y, ctx) == 0 ||
       BN_mod_mul(y, z, zinv2, p, ctx) == 0)) {
    return 0;
  }
  return 1;
}

// The field operations pass the caller's ctx straight on, without the EcCtx fallback used by the
// group and point functions.
int ec_GFp_simple_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return BN_mod_mul(r, a, b, &group->field, ctx);
}

int ec_GFp_simple_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return BN_mod_sqr(r, a, &group->field, ctx);
}
