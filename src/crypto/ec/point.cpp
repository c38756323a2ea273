// The generic point interface: each call checks that the group and the points share one
// method and that the method has the operation, then hands over to it.
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

// The method's operation, or null with "called a function you should not call".
template <typename Op>
Op need(Op op, int function) {
  // The error is raised here, so a caller only tests the result and returns its own failure value.
  if (op == nullptr) KV_EC_ERR(function, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return op;
}

// Compares method pointers, not groups. Two curves that share one method pass, so the caller must
// keep a point with the group it belongs to.
bool same_method(const EC_GROUP* group, const EC_POINT* point, int function) {
  if (group->meth == point->meth) return true;
  KV_EC_ERR(function, EC_R_INCOMPATIBLE_OBJECTS);
  return false;
}

// The GFp and GF2m entry points use the same method slots, so a filled slot does not show which
// field the group has; this test does.
bool field_is(const EC_GROUP* group, int field_type, int function) {
  if (group->meth->field_type == field_type) return true;
  KV_EC_ERR(function, EC_R_INCOMPATIBLE_OBJECTS);
  return false;
}

// Shared end of both free functions; point must not be null. When wiping, the method's clearing
// finish is preferred and the plain one is the fallback.
void release_point(EC_POINT* point, bool wipe) {
  if (wipe) {
    if (point->meth->point_clear_finish != nullptr) {
      point->meth->point_clear_finish(point);
    } else if (point->meth->point_finish != nullptr) {
      point->meth->point_finish(point);
    }
    // This must follow the finish call, which is reached through point->meth and gets the record
    // with its coordinates; wiping first would destroy both.
    CRYPTO_wipe(point, sizeof *point);
  } else if (point->meth->point_finish != nullptr) {
    point->meth->point_finish(point);
  }
  CRYPTO_free(point);
}

}  // namespace

// The caller owns the result and gives it back through EC_POINT_free or EC_POINT_clear_free.
EC_POINT* EC_POINT_new(const EC_GROUP* group) {
  if (group == nullptr) {
    KV_EC_ERR(EC_F_EC_POINT_NEW, EC_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (need(group->meth->point_init, EC_F_EC_POINT_NEW) == nullptr) return nullptr;
  auto* point = KV_ALLOC_RECORD(EC_POINT);
  if (point == nullptr) {
    KV_EC_ERR(EC_F_EC_POINT_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // The point is tied to this method from here on: the method checks compare this pointer and
  // release_point calls through it.
  point->meth = group->meth;
  // After a failed init the record is freed without point_finish, so a point_init that returns 0
  // has to release whatever it had set up.
  if (group->meth->point_init(point) == 0) {
    CRYPTO_free(point);
    return nullptr;
  }
  return point;
}

// Null is accepted, so cleanup paths can pass a point that was not created.
void EC_POINT_free(EC_POINT* point) {
  if (point != nullptr) release_point(point, false);
}

// For points that depend on a secret, such as the two working points of gfp_ladder.
void EC_POINT_clear_free(EC_POINT* point) {
  if (point != nullptr) release_point(point, true);
}

// Takes no group and works through the method of dst, so dst must already be initialised, for
// example by EC_POINT_new.
int EC_POINT_copy(EC_POINT* dst, const EC_POINT* src) {
  if (need(dst->meth->point_copy, EC_F_EC_POINT_COPY) == nullptr) return 0;
  if (dst->meth != src->meth) {
    KV_EC_ERR(EC_F_EC_POINT_COPY, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Copying a point onto itself succeeds without reaching the method, which therefore does not
  // have to handle that overlap.
  if (dst == src) return 1;
  return dst->meth->point_copy(dst, src);
}

// A null src gives null with no error raised. The new point takes its method from group, so a src
// of another method fails in EC_POINT_copy and the new point is freed.
EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group) {
  if (src == nullptr) return nullptr;
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return nullptr;
  if (EC_POINT_copy(point, src) == 0) {
    EC_POINT_free(point);
    return nullptr;
  }
  return point;
}

int EC_POINT_set_to_infinity(const EC_GROUP* group, EC_POINT* point) {
  if (need(group->meth->point_set_to_infinity, EC_F_EC_POINT_SET_TO_INFINITY) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_SET_TO_INFINITY)) {
    return 0;
  }
  return group->meth->point_set_to_infinity(group, point);
}

// There is no field_is test here, unlike the affine calls: a method that leaves this slot empty is
// turned down by need.
int EC_POINT_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                             const BIGNUM* y, const BIGNUM* z, BN_CTX* ctx) {
  constexpr int f = EC_F_EC_POINT_SET_JPROJECTIVE_COORDINATES_GFP;
  if (need(group->meth->point_set_Jprojective_coordinates_GFp, f) == nullptr ||
      !same_method(group, point, f)) {
    return 0;
  }
  return group->meth->point_set_Jprojective_coordinates_GFp(group, point, x, y, z, ctx);
}

int EC_POINT_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                             BIGNUM* y, BIGNUM* z, BN_CTX* ctx) {
  constexpr int f = EC_F_EC_POINT_GET_JPROJECTIVE_COORDINATES_GFP;
  if (need(group->meth->point_get_Jprojective_coordinates_GFp, f) == nullptr ||
      !same_method(group, point, f)) {
    return 0;
  }
  return group->meth->point_get_Jprojective_coordinates_GFp(group, point, x, y, z, ctx);
}

namespace {

// Body of both public affine setters. f is the function code of the entry point that was called,
// so an error names that one and not this helper.
int set_affine(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx,
               int field_type, int f) {
  // The tests stop at the first failure, so one error is raised, and the slot is known to be
  // filled before the call below.
  if (need(group->meth->point_set_affine_coordinates, f) == nullptr || !same_method(group, point, f) ||
      !field_is(group, field_type, f)) {
    return 0;
  }
  return group->meth->point_set_affine_coordinates(group, point, x, y, ctx);
}

int get_affine(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y, BN_CTX* ctx,
               int field_type, int f) {
  if (need(group->meth->point_get_affine_coordinates, f) == nullptr || !same_method(group, point, f) ||
      !field_is(group, field_type, f)) {
    return 0;
  }
  return group->meth->point_get_affine_coordinates(group, point, x, y, ctx);
}

// y_bit selects one of the two possible y values for x; ec_oct_read_header extracts such a bit
// from the form octet.
int set_compressed(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, int y_bit, BN_CTX* ctx,
                   int field_type, int f) {
  if (need(group->meth->point_set_compressed_coordinates, f) == nullptr || !same_method(group, point, f) ||
      !field_is(group, field_type, f)) {
    return 0;
  }
  return group->meth->point_set_compressed_coordinates(group, point, x, y_bit, ctx);
}

}  // namespace

// Fixes the field type to prime: a binary-field group fails with EC_R_INCOMPATIBLE_OBJECTS even if
// its method fills the slot.
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX* ctx) {
  return set_affine(group, point, x, y, ctx, NID_X9_62_prime_field, EC_F_EC_POINT_SET_AFFINE_COORDINATES_GFP);
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y,
                                        BN_CTX* ctx) {
  return get_affine(group, point, x, y, ctx, NID_X9_62_prime_field, EC_F_EC_POINT_GET_AFFINE_COORDINATES_GFP);
}

int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                            int y_bit, BN_CTX* ctx) {
  return set_compressed(group, point, x, y_bit, ctx, NID_X9_62_prime_field,
                        EC_F_EC_POINT_SET_COMPRESSED_COORDINATES_GFP);
}

// The binary-field twin of the GFp setter; a prime group is refused in the same way.
int EC_POINT_set_affine_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                         const BIGNUM* y, BN_CTX* ctx) {
  return set_affine(group, point, x, y, ctx, NID_X9_62_characteristic_two_field,
                    EC_F_EC_POINT_SET_AFFINE_COORDINATES_GF2M);
}

int EC_POINT_get_affine_coordinates_GF2m(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y,
                                         BN_CTX* ctx) {
  return get_affine(group, point, x, y, ctx, NID_X9_62_characteristic_two_field,
                    EC_F_EC_POINT_GET_AFFINE_COORDINATES_GF2M);
}

int EC_POINT_set_compressed_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                             int y_bit, BN_CTX* ctx) {
  return set_compressed(group, point, x, y_bit, ctx, NID_X9_62_characteristic_two_field,
                        EC_F_EC_POINT_SET_COMPRESSED_COORDINATES_GF2M);
}

// The result is a length, so 0 stands for failure. buf goes to the method untested, because a null
// buf is a valid request for the length in ec_oct_check.
size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                          unsigned char* buf, size_t len, BN_CTX* ctx) {
  if (need(group->meth->point2oct, EC_F_EC_POINT_POINT2OCT) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_POINT2OCT)) {
    return 0;
  }
  return group->meth->point2oct(group, point, form, buf, len, ctx);
}

int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len,
                       BN_CTX* ctx) {
  if (group == nullptr || point == nullptr) {
    KV_EC_ERR(EC_F_EC_POINT_OCT2POINT, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (need(group->meth->oct2point, EC_F_EC_POINT_OCT2POINT) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_OCT2POINT)) {
    return 0;
  }
  // A null buf is refused only with a nonzero length. An empty input goes on to the method;
  // ec_oct_read_header rejects a zero length before it reads buf[0].
  if (buf == nullptr && len != 0) {
    KV_EC_ERR(EC_F_EC_POINT_OCT2POINT, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return group->meth->oct2point(group, point, buf, len, ctx);
}

// r may be one of the operands: gfp_ladder adds r0 and r1 into r1, and ec_wNAF_mul adds into its
// accumulator. A method's add has to allow this.
int EC_POINT_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx) {
  if (need(group->meth->add, EC_F_EC_POINT_ADD) == nullptr) return 0;
  // Equality carries along the chain, so three comparisons tie the group and the three points to
  // one method.
  if (group->meth != r->meth || r->meth != a->meth || a->meth != b->meth) {
    KV_EC_ERR(EC_F_EC_POINT_ADD, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return group->meth->add(group, r, a, b, ctx);
}

// Used in place as well, with r and a the same point, by the doubling loops in wnaf.cpp.
int EC_POINT_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx) {
  if (need(group->meth->dbl, EC_F_EC_POINT_DBL) == nullptr) return 0;
  if (group->meth != r->meth || r->meth != a->meth) {
    KV_EC_ERR(EC_F_EC_POINT_DBL, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return group->meth->dbl(group, r, a, ctx);
}

// Negates a itself. To keep the original, copy it first, as ec_wNAF_mul does with a table entry
// before inverting it.
int EC_POINT_invert(const EC_GROUP* group, EC_POINT* a, BN_CTX* ctx) {
  if (need(group->meth->invert, EC_F_EC_POINT_INVERT) == nullptr ||
      !same_method(group, a, EC_F_EC_POINT_INVERT)) {
    return 0;
  }
  return group->meth->invert(group, a, ctx);
}

// 0 also comes back when a check fails, so it does not prove the point is finite; the raised error
// tells the two cases apart.
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) {
  if (need(group->meth->is_at_infinity, EC_F_EC_POINT_IS_AT_INFINITY) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_IS_AT_INFINITY)) {
    return 0;
  }
  return group->meth->is_at_infinity(group, point);
}

// Failed checks give -1, not 0, so a caller must compare with 1 instead of testing for nonzero.
int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  if (need(group->meth->is_on_curve, EC_F_EC_POINT_IS_ON_CURVE) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_IS_ON_CURVE)) {
    return -1;
  }
  return group->meth->is_on_curve(group, point, ctx);
}

// 0 means equal, so failure needs another value, here -1. ec_wNAF_mul tests for != 0 and so drops
// its precomputation both when the generators differ and when the comparison fails.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx) {
  if (need(group->meth->point_cmp, EC_F_EC_POINT_CMP) == nullptr) return -1;
  if (group->meth != a->meth || a->meth != b->meth) {
    KV_EC_ERR(EC_F_EC_POINT_CMP, EC_R_INCOMPATIBLE_OBJECTS);
    return -1;
  }
  return group->meth->point_cmp(group, a, b, ctx);
}

// Changes the point's own representation, which is why it takes a non-const point where the affine
// getters take a const one.
int EC_POINT_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx) {
  if (need(group->meth->make_affine, EC_F_EC_POINT_MAKE_AFFINE) == nullptr ||
      !same_method(group, point, EC_F_EC_POINT_MAKE_AFFINE)) {
    return 0;
  }
  return group->meth->make_affine(group, point, ctx);
}

int EC_POINTs_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* ctx) {
  if (need(group->meth->points_make_affine, EC_F_EC_POINTS_MAKE_AFFINE) == nullptr) return 0;
  // The whole array is checked before the method runs: if points[3] does not match, points[0] to
  // points[2] are still unchanged.
  for (size_t i = 0; i < num; ++i) {
    if (!same_method(group, points[i], EC_F_EC_POINTS_MAKE_AFFINE)) return 0;
  }
  return group->meth->points_make_affine(group, num, points, ctx);
}

// Computes n times the generator plus the sum of m[i] p[i] into r. In ec_wNAF_mul a null n leaves
// the generator out, and with num 0 as well the result is infinity.
int EC_POINTs_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, size_t num, const EC_POINT* p[],
                  const BIGNUM* m[], BN_CTX* ctx) {
  if (!same_method(group, r, EC_F_EC_POINTS_MUL)) return 0;
  for (size_t i = 0; i < num; ++i) {
    if (!same_method(group, p[i], EC_F_EC_POINTS_MUL)) return 0;
  }
  // An empty mul slot selects the wNAF code, whose time follows the digits of the scalars. Secret
  // scalars belong in ec_point_mul_secret.
  if (group->meth->mul != nullptr) return group->meth->mul(group, r, n, num, p, m, ctx);
  return ec_wNAF_mul(group, r, n, num, p, m, ctx);
}

// Computes n G + m q as a sum with at most one point term.
int EC_POINT_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, const EC_POINT* q, const BIGNUM* m,
                 BN_CTX* ctx) {
  const EC_POINT* points[1] = {q};
  const BIGNUM* scalars[1] = {m};
  // The term counts only if both q and m are given. With q null and m set, num is 0, the arrays
  // holding the null are not read, and n G alone remains.
  const size_t num = q != nullptr && m != nullptr ? 1 : 0;
  return EC_POINTs_mul(group, r, n, num, points, scalars, ctx);
}

// Follows the same choice as EC_POINTs_mul: without a mul of its own the group multiplies by wNAF,
// so the wNAF tables are the ones to build.
int EC_GROUP_precompute_mult(EC_GROUP* group, BN_CTX* ctx) {
  if (group->meth->mul == nullptr) return ec_wNAF_precompute_mult(group, ctx);
  // A method with its own mul would not read the wNAF tables, so it gets its own hook, and lacking
  // one counts as success.
  if (group->meth->precompute_mult != nullptr) return group->meth->precompute_mult(group, ctx);
  return 1;  // nothing to do
}

// Can return 0 after EC_GROUP_precompute_mult returned 1: a method with its own mul but neither
// hook has nothing stored to report.
int EC_GROUP_have_precompute_mult(const EC_GROUP* group) {
  if (group->meth->mul == nullptr) return ec_wNAF_have_precompute_mult(group);
  if (group->meth->have_precompute_mult != nullptr) return group->meth->have_precompute_mult(group);
  return 0;
}
