// Binary fields GF(2^m), the simple method: the curve y^2 + x y = x^3 + a x^2 + b over
// polynomials modulo a trinomial or pentanomial, points in affine coordinates (Z = 1, or
// 0 for the point at infinity), and point octets with x-based compression.
#include <cstring>

#include "crypto/bn/fields.h"
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

// Supplies the binary-field arithmetic behind the generic group and point interface, reached
// through the constant table returned at the end. group_set_curve has to run before any
// arithmetic, because it derives the exponent array poly that the products, squares, divisions and
// reductions read. Points enter through set_affine, set_compressed or oct2point; add combines them
// and stores its result affine again, so nothing ever needs normalising later. Z alone tells the
// point at infinity from a finite one, which is why functions test it before they read X or Y.
int fmul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return BN_GF2m_mod_mul_arr(r, a, b, g->poly, ctx);
}
int fsqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return BN_GF2m_mod_sqr_arr(r, a, g->poly, ctx);
}

int group_init(EC_GROUP* group) {
  BN_init(&group->field);
  BN_init(&group->a);
  BN_init(&group->b);
  for (int& e : group->poly) e = 0;
  return 1;
}

// Only the big numbers own storage; poly is an array inside the group and needs no release.
void group_finish(EC_GROUP* group) {
  BN_free(&group->field);
  BN_free(&group->a);
  BN_free(&group->b);
}

void group_clear_finish(EC_GROUP* group) {
  BN_free_wiped(&group->field);
  BN_free_wiped(&group->a);
  BN_free_wiped(&group->b);
  for (int& e : group->poly) e = 0;
}

int group_copy(EC_GROUP* dst, const EC_GROUP* src) {
  if (BN_copy(&dst->field, &src->field) == nullptr || BN_copy(&dst->a, &src->a) == nullptr ||
      BN_copy(&dst->b, &src->b) == nullptr) {
    return 0;
  }
  // The array is copied whole, so the zeros after the constant term's exponent come along too.
  std::memcpy(dst->poly, src->poly, sizeof dst->poly);
  return 1;
}

int group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX*) {
  // Only trinomials and pentanomials: three or five terms, the last the constant.
  int terms[6] = {};
  // The exponents come out highest first. For p = x^233 + x^74 + 1, terms is {233, 74, 0} and k is
  // 3, so poly becomes {233, 74, 0, 0, 0, 0}.
  const int k = BN_GF2m_poly2arr(p, terms, 6);
  if (k != 3 && k != 5) {
    KV_EC_ERR(EC_F_EC_GF2M_SIMPLE_GROUP_SET_CURVE, EC_R_UNSUPPORTED_FIELD);
    return 0;
  }
  if (BN_copy(&group->field, p) == nullptr) return 0;
  for (int i = 0; i < 6; ++i) group->poly[i] = i < k ? terms[i] : 0;
  // This must follow the filling of poly, which drives the reduction. Storing a and b reduced lets
  // add and is_on_curve use them directly as field elements.
  if (BN_GF2m_mod_arr(&group->a, a, group->poly) == 0 || BN_GF2m_mod_arr(&group->b, b, group->poly) == 0)
    return 0;
  return 1;
}

// Each output may be null when the caller does not want that value.
int group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX*) {
  if (p != nullptr && BN_copy(p, &group->field) == nullptr) return 0;
  if (a != nullptr && BN_copy(a, &group->a) == nullptr) return 0;
  if (b != nullptr && BN_copy(b, &group->b) == nullptr) return 0;
  return 1;
}

// A polynomial of degree m has m + 1 bits, as its x^m term is set: a 164-bit field polynomial
// gives degree 163.
int group_get_degree(const EC_GROUP* group) { return BN_num_bits(&group->field) - 1; }

int group_check_discriminant(const EC_GROUP* group, BN_CTX*) {
  // Non-singular exactly when b != 0.
  if (BN_is_zero(&group->b)) {
    KV_EC_ERR(EC_F_EC_GF2M_SIMPLE_GROUP_CHECK_DISCRIMINANT, EC_R_DISCRIMINANT_IS_ZERO);
    return 0;
  }
  return 1;
}

// The point structure is the same for both kinds of field, so the prime-field routines for
// creating, copying and freeing points are reused.
int point_init(EC_POINT* point) { return ec_GFp_simple_point_init(point); }

// X and Y keep whatever they held before, so they mean nothing while Z is 0.
int point_set_to_infinity(const EC_GROUP*, EC_POINT* point) {
  point->Z_is_one = 0;
  return BN_zero(&point->Z);
}

int is_at_infinity(const EC_GROUP*, const EC_POINT* point) { return BN_is_zero(&point->Z) ? 1 : 0; }

// Stores the coordinates as given, neither reducing them nor testing the curve equation; oct2point
// makes both the range check and the curve check itself.
int set_affine(const EC_GROUP*, EC_POINT* point, const BIGNUM* x, const BIGNUM* y, BN_CTX*) {
  if (x == nullptr || y == nullptr) {
    KV_EC_ERR(EC_F_EC_GF2M_SIMPLE_POINT_SET_AFFINE_COORDINATES, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (BN_copy(&point->X, x) == nullptr || BN_copy(&point->Y, y) == nullptr || BN_one(&point->Z) == 0)
    return 0;
  // Polynomials over GF(2) have no sign, but cmp uses BN_cmp, which does look at it, so a stray
  // sign would make equal points differ.
  BN_set_negative(&point->X, 0);
  BN_set_negative(&point->Y, 0);
  point->Z_is_one = 1;
  return 1;
}

int get_affine(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y, BN_CTX*) {
  if (is_at_infinity(group, point)) {
    KV_EC_ERR(EC_F_EC_GF2M_SIMPLE_POINT_GET_AFFINE_COORDINATES, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  // X and Y can be handed out as they stand only when Z is 1; another value would call for a
  // division that this method does not do.
  if (!BN_is_one(&point->Z)) {
    KV_EC_ERR(EC_F_EC_GF2M_SIMPLE_POINT_GET_AFFINE_COORDINATES, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (x != nullptr && BN_copy(x, &point->X) == nullptr) return 0;
  if (y != nullptr && BN_copy(y, &point->Y) == nullptr) return 0;
  return 1;
}

// The inputs are copied to scratch numbers and r is written only at the end, so r may be the same
// point as a or b, as in an accumulating sum. Throughout, s holds lambda and t the sum of the two
// x coordinates. The point at infinity is the neutral element and is dealt with first, since it
// has no coordinates to copy.
int add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b, BN_CTX* given) {
  if (is_at_infinity(group, a)) return ec_GFp_simple_point_copy(r, b);
  if (is_at_infinity(group, b)) return ec_GFp_simple_point_copy(r, a);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x0, y0, x1, y1, x2, y2, s, t] = ec_scratch<8>(ctx);
  if (t == nullptr || BN_copy(x0, &a->X) == nullptr || BN_copy(y0, &a->Y) == nullptr ||
      BN_copy(x1, &b->X) == nullptr || BN_copy(y1, &b->Y) == nullptr) {
    return 0;
  }
  // Equal x coordinates would make the divisor x0 + x1 zero, so that case needs the tangent
  // formula or gives infinity.
  if (BN_GF2m_cmp(x0, x1) != 0) {
    // lambda = (y0 + y1) / (x0 + x1); x2 = lambda^2 + lambda + x0 + x1 + a
    if (BN_GF2m_add(t, x0, x1) == 0 || BN_GF2m_add(s, y0, y1) == 0 ||
        BN_GF2m_mod_div_arr(s, s, t, group->poly, ctx) == 0 || fsqr(group, x2, s, ctx) == 0 ||
        BN_GF2m_add(x2, x2, &group->a) == 0 || BN_GF2m_add(x2, x2, s) == 0 || BN_GF2m_add(x2, x2, t) == 0) {
      return 0;
    }
  } else {
    // b = -a, or a point of order two, doubles to infinity.
    if (BN_GF2m_cmp(y0, y1) != 0 || BN_is_zero(x1)) {
      // One x belongs to at most two points, (x, y) and (x, x + y), so equal x with different y
      // means that the points cancel. With x = 0 the tangent slope would divide by zero.
      r->Z_is_one = 0;
      return BN_zero(&r->Z);
    }
    // lambda = x1 + y1 / x1; x2 = lambda^2 + lambda + a
    if (BN_GF2m_mod_div_arr(s, y1, x1, group->poly, ctx) == 0 || BN_GF2m_add(s, s, x1) == 0 ||
        fsqr(group, x2, s, ctx) == 0 || BN_GF2m_add(x2, x2, s) == 0 || BN_GF2m_add(x2, x2, &group->a) == 0) {
      return 0;
    }
  }
  // y2 = lambda (x1 + x2) + x2 + y1
  if (BN_GF2m_add(y2, x1, x2) == 0 || fmul(group, y2, y2, s, ctx) == 0 || BN_GF2m_add(y2, y2, x2) == 0 ||
      BN_GF2m_add(y2, y2, y1) == 0) {
    return 0;
  }
  if (BN_copy(&r->X, x2) == nullptr || BN_copy(&r->Y, y2) == nullptr || BN_one(&r->Z) == 0) return 0;
  r->Z_is_one = 1;
  return 1;
}

// Passing a twice makes both coordinates equal, which leads add into its tangent branch.
int dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx) {
  return add(group, r, a, a, ctx);
}

int invert(const EC_GROUP* group, EC_POINT* point, BN_CTX*) {
  // -(x, y) = (x, x + y)
  if (is_at_infinity(group, point) || BN_is_zero(&point->Y)) return 1;
  return BN_GF2m_add(&point->Y, &point->X, &point->Y);
}

// Returns -1 when the test could not be carried out, so a caller must not treat the result as a
// plain truth value.
int is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* given) {
  if (is_at_infinity(group, point)) return 1;
  const int m = group_get_degree(group);
  // A coordinate of degree m or more is no field element at all.
  if (BN_num_bits(&point->X) > m || BN_num_bits(&point->Y) > m || !BN_is_one(&point->Z)) return 0;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return -1;
  BnFrame frame(ctx);
  BIGNUM* lh = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  if (y2 == nullptr) return -1;
  // ((x + a) x + y) x + y^2 + b = 0
  if (BN_GF2m_add(lh, &point->X, &group->a) == 0 || fmul(group, lh, lh, &point->X, ctx) == 0 ||
      BN_GF2m_add(lh, lh, &point->Y) == 0 || fmul(group, lh, lh, &point->X, ctx) == 0 ||
      BN_GF2m_add(lh, lh, &group->b) == 0 || fsqr(group, y2, &point->Y, ctx) == 0 ||
      BN_GF2m_add(lh, lh, y2) == 0) {
    return -1;
  }
  // In characteristic two, adding both sides of the equation gives zero exactly when they are
  // equal.
  return BN_is_zero(lh) ? 1 : 0;
}

int cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX*) {
  const int a_inf = is_at_infinity(group, a);
  const int b_inf = is_at_infinity(group, b);
  // This comes before the coordinate comparison because a point at infinity may still hold old X
  // and Y values.
  if (a_inf || b_inf) return a_inf && b_inf ? 0 : 1;
  // Affine coordinates of a point are unique, so no cross-multiplication by Z is needed.
  return BN_cmp(&a->X, &b->X) == 0 && BN_cmp(&a->Y, &b->Y) == 0 ? 0 : 1;
}

int make_affine(const EC_GROUP*, EC_POINT*, BN_CTX*) { return 1; }

int points_make_affine(const EC_GROUP*, size_t, EC_POINT*[], BN_CTX*) { return 1; }

int field_mul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return fmul(g, r, a, b, ctx);
}
int field_sqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) { return fsqr(g, r, a, ctx); }
int field_div(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return BN_GF2m_mod_div_arr(r, a, b, g->poly, ctx);
}

// Recovers y from x and one bit. For nonzero x the two candidate points have z = y / x differing
// by 1, so the lowest bit of z picks one of them.
int set_compressed(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x_in, int y_bit, BN_CTX* given) {
  constexpr int f = EC_F_EC_GF2M_SIMPLE_SET_COMPRESSED_COORDINATES;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x, y, z, tmp] = ec_scratch<4>(ctx);
  if (tmp == nullptr || BN_GF2m_mod_arr(x, x_in, group->poly) == 0) return 0;
  y_bit = y_bit != 0 ? 1 : 0;
  if (BN_is_zero(x)) {
    // y^2 = b
    if (BN_GF2m_mod_sqrt_arr(y, &group->b, group->poly, ctx) == 0) return 0;
  } else {
    // With z = y / x: z^2 + z = x + a + b / x^2.
    if (fsqr(group, tmp, x, ctx) == 0 || BN_GF2m_mod_div_arr(tmp, &group->b, tmp, group->poly, ctx) == 0 ||
        BN_GF2m_add(tmp, tmp, &group->a) == 0 || BN_GF2m_add(tmp, tmp, x) == 0) {
      return 0;
    }
    // The mark goes directly before the solver so that unwinding drops only what that call queued
    // and keeps earlier errors.
    ERR_mark_newest();
    const bool solved = BN_GF2m_mod_solve_quad_arr(z, tmp, group->poly, ctx) == 1;
    // The solver's complaint is replaced by the point's.
    ERR_unwind_to_mark();
    if (!solved) {
      KV_EC_ERR(f, EC_R_INVALID_COMPRESSED_POINT);
      return 0;
    }
    // If z is a root, so is z + 1, because (z + 1)^2 + (z + 1) = z^2 + z. With z even and y_bit 1,
    // adding one gives the odd root.
    if ((BN_is_odd(z) ? 1 : 0) != y_bit && BN_GF2m_add(z, z, BN_value_one()) == 0) return 0;
    if (fmul(group, y, x, z, ctx) == 0) return 0;
  }
  return set_affine(group, point, x, y, ctx);
}

size_t point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                 unsigned char* buf, size_t len, BN_CTX* given) {
  // Rounds up to whole octets: m = 163 gives (163 + 7) / 8 = 21.
  const size_t field_len = static_cast<size_t>((group_get_degree(group) + 7) / 8);
  bool infinity = false;
  const size_t ret = ec_oct_check(form, is_at_infinity(group, point) != 0, buf, len, field_len,
                                  EC_F_EC_GF2M_SIMPLE_POINT2OCT, &infinity);
  if (ret == 0 || infinity || buf == nullptr) return ret;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x, y, yxi] = ec_scratch<3>(ctx);
  if (yxi == nullptr || get_affine(group, point, x, y, ctx) == 0) return 0;
  int y_bit = 0;
  // For x = 0 the quotient y / x does not exist and the bit stays 0, the same rule the hybrid
  // check in oct2point applies.
  if (form != POINT_CONVERSION_UNCOMPRESSED && !BN_is_zero(x)) {
    if (BN_GF2m_mod_div_arr(yxi, y, x, group->poly, ctx) == 0) return 0;
    y_bit = BN_is_odd(yxi) ? 1 : 0;
  }
  ec_oct_write(buf, form, y_bit, x, y, field_len);
  return ret;
}

// The header decides the path: negative means a rejected encoding, zero the point at infinity,
// positive a point with coordinates. On a late failure point may already have been overwritten, so
// its contents must not be used unless the call returns 1.
int oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len, BN_CTX* given) {
  constexpr int f = EC_F_EC_GF2M_SIMPLE_OCT2POINT;
  const int m = group_get_degree(group);
  const size_t field_len = static_cast<size_t>((m + 7) / 8);
  int form = 0;
  int y_bit = 0;
  const int kind = ec_oct_read_header(buf, len, field_len, f, &form, &y_bit);
  if (kind < 0) return 0;
  if (kind == 0) return point_set_to_infinity(group, point);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x, y, yxi] = ec_scratch<3>(ctx);
  if (yxi == nullptr || BN_bin2bn(buf + 1, static_cast<int>(field_len), x) == nullptr) return 0;
  // Whole octets can hold more than m bits: for m = 163, 21 octets carry 168, so the top five must
  // be zero.
  if (BN_num_bits(x) > m) {
    KV_EC_ERR(f, EC_R_INVALID_ENCODING);
    return 0;
  }
  if (form == POINT_CONVERSION_COMPRESSED) {
    if (set_compressed(group, point, x, y_bit, ctx) == 0) return 0;
  } else {
    // y follows the form octet and x, which for 21-octet coordinates is offset 22.
    if (BN_bin2bn(buf + 1 + field_len, static_cast<int>(field_len), y) == nullptr) return 0;
    if (BN_num_bits(y) > m) {
      KV_EC_ERR(f, EC_R_INVALID_ENCODING);
      return 0;
    }
    // A hybrid encoding carries y in full and its bit as well, so the two have to agree.
    if (form == POINT_CONVERSION_HYBRID) {
      int bit = 0;
      if (!BN_is_zero(x)) {
        if (BN_GF2m_mod_div_arr(yxi, y, x, group->poly, ctx) == 0) return 0;
        bit = BN_is_odd(yxi) ? 1 : 0;
      }
      if (bit != y_bit) {
        KV_EC_ERR(f, EC_R_INVALID_ENCODING);
        return 0;
      }
    }
    if (set_affine(group, point, x, y, ctx) == 0) return 0;
  }
  // Both branches meet here, so explicit and recovered coordinates pass the same test. Only a
  // result of 0 queues the curve error, since -1 means the test itself failed.
  const int on = is_on_curve(group, point, ctx);
  if (on <= 0) {
    if (on == 0) KV_EC_ERR(f, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  return 1;
}

}  // namespace

// The Jacobian entries are null because points here are affine, and the encode and decode entries
// because field elements are kept in their plain form.
const EC_METHOD* EC_GF2m_simple_method() {
  static constexpr EC_METHOD kMethod = {
      .field_type = NID_X9_62_characteristic_two_field,
      .group_init = group_init,
      .group_finish = group_finish,
      .group_clear_finish = group_clear_finish,
      .group_copy = group_copy,
      .group_set_curve = group_set_curve,
      .group_get_curve = group_get_curve,
      .group_get_degree = group_get_degree,
      .group_check_discriminant = group_check_discriminant,
      .point_init = point_init,
      .point_finish = ec_GFp_simple_point_finish,
      .point_clear_finish = ec_GFp_simple_point_clear_finish,
      .point_copy = ec_GFp_simple_point_copy,
      .point_set_to_infinity = point_set_to_infinity,
      .point_set_Jprojective_coordinates_GFp = nullptr,
      .point_get_Jprojective_coordinates_GFp = nullptr,
      .point_set_affine_coordinates = set_affine,
      .point_get_affine_coordinates = get_affine,
      .point_set_compressed_coordinates = set_compressed,
      .point2oct = point2oct,
      .oct2point = oct2point,
      .add = add,
      .dbl = dbl,
      .invert = invert,
      .is_at_infinity = is_at_infinity,
      .is_on_curve = is_on_curve,
      .point_cmp = cmp,
      .make_affine = make_affine,
      .points_make_affine = points_make_affine,
      .mul = ec_GF2m_simple_mul,
      .precompute_mult = ec_GF2m_simple_precompute_mult,
      .have_precompute_mult = ec_GF2m_simple_have_precompute_mult,
      .field_mul = field_mul,
      .field_sqr = field_sqr,
      .field_div = field_div,
      .field_encode = nullptr,
      .field_decode = nullptr,
      .field_set_to_one = nullptr,
  };
  return &kMethod;
}
