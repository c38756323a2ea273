// The point arithmetic of the prime-field methods, in Jacobian projective coordinates:
// (X, Y, Z) stands for (X/Z^2, Y/Z^3) and Z = 0 for the point at infinity. Products and
// squares go through the method's field operations, so the same code serves plain
// residues, Montgomery form and the NIST reductions; sums and differences are the same in
// every representation.
#include <initializer_list>

#include "crypto/bn/fields.h"
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

// Implements doubling, addition, negation, comparison, the curve test, conversion to affine form
// and recovery of y from x. Most of the work avoids inversion by carrying Z along; only the
// conversions to affine form pay for one. The Z_is_one flag selects shorter paths, so it must be
// set only when Z really is the field's one, and code that writes another Z clears it. The quick
// modular helpers expect operands already in [0, p), and results are kept in that range. Scratch
// numbers come from the caller's context or one obtained through EcCtx, and are held by a frame
// until the function returns.
int fmul(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return g->meth->field_mul(g, r, a, b, ctx);
}

int fsqr(const EC_GROUP* g, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  return g->meth->field_sqr(g, r, a, ctx);
}

}  // namespace

// Z alone decides; X, Y and Z_is_one are ignored. Zero is the same number in every representation,
// so no decoding is needed.
int ec_GFp_simple_is_at_infinity(const EC_GROUP*, const EC_POINT* point) {
  return BN_is_zero(&point->Z) ? 1 : 0;
}

// r may be the same object as a, because each coordinate is overwritten only after its last use. A
// point with Y = 0 needs no special case, since Z' = 2 Y Z comes out as zero, which is infinity.
// On y^2 = x^3 + x + 1 mod 23, doubling (3, 10, 1) gives n1 = 5, Z' = 20, n2 = 4, X' = 17 and Y' =
// 21, which is the affine point (7, 12).
int ec_GFp_simple_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* given) {
  if (ec_GFp_simple_is_at_infinity(group, a)) {
    r->Z_is_one = 0;
    return BN_zero(&r->Z);
  }
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [n0, n1, n2, n3] = ec_scratch<4>(ctx);
  if (n3 == nullptr) return 0;
  const BIGNUM* p = &group->field;

  // n1 = 3 X^2 + a Z^4
  if (a->Z_is_one) {
    // With Z = 1 the term a Z^4 is just a. Tripling is done as a doubling plus an addition, which
    // needs no field multiplication.
    if (fsqr(group, n0, &a->X, ctx) == 0 || BN_mod_lshift1_quick(n1, n0, p) == 0 ||
        BN_mod_add_quick(n0, n0, n1, p) == 0 || BN_mod_add_quick(n1, n0, &group->a, p) == 0) {
      return 0;
    }
  } else if (group->a_is_minus3) {
    // 3 (X + Z^2)(X - Z^2)
    if (fsqr(group, n1, &a->Z, ctx) == 0 || BN_mod_add_quick(n0, &a->X, n1, p) == 0 ||
        BN_mod_sub_quick(n2, &a->X, n1, p) == 0 || fmul(group, n1, n0, n2, ctx) == 0 ||
        BN_mod_lshift1_quick(n0, n1, p) == 0 || BN_mod_add_quick(n1, n0, n1, p) == 0) {
      return 0;
    }
  } else {
    // The general case costs four field operations: X^2, Z^2, Z^4 and the product with a. The
    // factored form above needs two.
    if (fsqr(group, n0, &a->X, ctx) == 0 || BN_mod_lshift1_quick(n1, n0, p) == 0 ||
        BN_mod_add_quick(n0, n0, n1, p) == 0 || fsqr(group, n1, &a->Z, ctx) == 0 ||
        fsqr(group, n1, n1, ctx) == 0 || fmul(group, n1, n1, &group->a, ctx) == 0 ||
        BN_mod_add_quick(n1, n1, n0, p) == 0) {
      return 0;
    }
  }
  // Z' = 2 Y Z
  if (a->Z_is_one) {
    if (BN_copy(n0, &a->Y) == nullptr) return 0;
  } else if (fmul(group, n0, &a->Y, &a->Z, ctx) == 0) {
    return 0;
  }
  // Z is written before X and Y, which is fine when r is a: the old Z and its flag are not read
  // again below.
  if (BN_mod_lshift1_quick(&r->Z, n0, p) == 0) return 0;
  r->Z_is_one = 0;
  // n2 = 4 X Y^2
  if (fsqr(group, n3, &a->Y, ctx) == 0 || fmul(group, n2, &a->X, n3, ctx) == 0 ||
      BN_mod_lshift_quick(n2, n2, 2, p) == 0) {
    return 0;
  }
  // X' = n1^2 - 2 n2
  if (BN_mod_lshift1_quick(n0, n2, p) == 0 || fsqr(group, &r->X, n1, ctx) == 0 ||
      BN_mod_sub_quick(&r->X, &r->X, n0, p) == 0) {
    return 0;
  }
  // n3 = 8 Y^4; Y' = n1 (n2 - X') - n3
  if (fsqr(group, n0, n3, ctx) == 0 || BN_mod_lshift_quick(n3, n0, 3, p) == 0 ||
      BN_mod_sub_quick(n0, n2, &r->X, p) == 0 || fmul(group, n0, n1, n0, ctx) == 0 ||
      BN_mod_sub_quick(&r->Y, n0, n3, p) == 0) {
    return 0;
  }
  return 1;
}

// The operands are brought to a common denominator, and the differences n5 and n6 then drive the
// sum. On y^2 = x^3 + x + 1 mod 23, (3, 10) + (9, 7) gives n5 = 17, n6 = 3, Z_r = 17, X_r = 14 and
// Y_r = 4, which is (17, 20) in affine form. r may be a or b, since their coordinates are read
// before r's matching ones are written.
int ec_GFp_simple_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b,
                      BN_CTX* given) {
  // This catches only the same object passed twice; equal points in separate objects are found
  // below, when both differences are zero.
  if (a == b) return ec_GFp_simple_dbl(group, r, a, given);
  if (ec_GFp_simple_is_at_infinity(group, a)) return ec_GFp_simple_point_copy(r, b);
  if (ec_GFp_simple_is_at_infinity(group, b)) return ec_GFp_simple_point_copy(r, a);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [n0, n1, n2, n3, n4, n5, n6] = ec_scratch<7>(ctx);
  if (n6 == nullptr) return 0;
  const BIGNUM* p = &group->field;

  // n1 = X_a Z_b^2, n2 = Y_a Z_b^3
  if (b->Z_is_one) {
    // A Z of one makes the scaling factors one, so the coordinates are taken as they are.
    if (BN_copy(n1, &a->X) == nullptr || BN_copy(n2, &a->Y) == nullptr) return 0;
  } else if (fsqr(group, n0, &b->Z, ctx) == 0 || fmul(group, n1, &a->X, n0, ctx) == 0 ||
             fmul(group, n0, n0, &b->Z, ctx) == 0 || fmul(group, n2, &a->Y, n0, ctx) == 0) {
    return 0;
  }
  // n3 = X_b Z_a^2, n4 = Y_b Z_a^3
  if (a->Z_is_one) {
    if (BN_copy(n3, &b->X) == nullptr || BN_copy(n4, &b->Y) == nullptr) return 0;
  } else if (fsqr(group, n0, &a->Z, ctx) == 0 || fmul(group, n3, &b->X, n0, ctx) == 0 ||
             fmul(group, n0, n0, &a->Z, ctx) == 0 || fmul(group, n4, &b->Y, n0, ctx) == 0) {
    return 0;
  }
  // n5 = n1 - n3, n6 = n2 - n4
  if (BN_mod_sub_quick(n5, n1, n3, p) == 0 || BN_mod_sub_quick(n6, n2, n4, p) == 0) return 0;
  // A zero n5 means equal x, which leaves only y or -y on the curve. The addition formula would
  // give Z_r = 0 for both, wrongly turning a doubling into infinity, so n6 has to tell them apart.
  if (BN_is_zero(n5)) {
    if (BN_is_zero(n6)) {
      // a = b: the sum is a doubling.
      BN_CTX_end(ctx);
      // The seven scratch numbers have been given back before the doubling takes its own. A new
      // frame is opened because the destructor of frame will still close one on return.
      BN_CTX_start(ctx);
      return ec_GFp_simple_dbl(group, r, a, ctx);
    }
    // a = -b
    r->Z_is_one = 0;
    return BN_zero(&r->Z);
  }
  // n1 = n1 + n3, n2 = n2 + n4
  if (BN_mod_add_quick(n1, n1, n3, p) == 0 || BN_mod_add_quick(n2, n2, n4, p) == 0) return 0;
  // Z_r = Z_a Z_b n5
  if (a->Z_is_one && b->Z_is_one) {
    if (BN_copy(&r->Z, n5) == nullptr) return 0;
  } else {
    // za becomes Z_a Z_b, and the multiplication is skipped when either factor is one.
    const BIGNUM* za = &a->Z;
    if (a->Z_is_one) {
      za = &b->Z;
    } else if (!b->Z_is_one) {
      if (fmul(group, n0, &a->Z, &b->Z, ctx) == 0) return 0;
      za = n0;
    }
    if (fmul(group, &r->Z, za, n5, ctx) == 0) return 0;
  }
  r->Z_is_one = 0;
  // X_r = n6^2 - n5^2 n1
  if (fsqr(group, n0, n6, ctx) == 0 || fsqr(group, n4, n5, ctx) == 0 || fmul(group, n3, n1, n4, ctx) == 0 ||
      BN_mod_sub_quick(&r->X, n0, n3, p) == 0) {
    return 0;
  }
  // n9 = n5^2 n1 - 2 X_r; Y_r = (n6 n9 - n5^3 n2) / 2
  if (BN_mod_lshift1_quick(n0, &r->X, p) == 0 || BN_mod_sub_quick(n0, n3, n0, p) == 0 ||
      fmul(group, n0, n0, n6, ctx) == 0 || fmul(group, n5, n4, n5, ctx) == 0 ||
      fmul(group, n1, n2, n5, ctx) == 0 || BN_mod_sub_quick(n0, n0, n1, p) == 0) {
    return 0;
  }
  // Halving modulo an odd p: an odd value first gets p added, which makes it even without changing
  // its residue. With p = 23, 9 becomes 32 and then 16, and 2 * 16 mod 23 = 9. The result stays
  // below p.
  if (BN_is_odd(n0) && BN_add(n0, n0, p) == 0) return 0;
  return BN_rshift1(&r->Y, n0);
}

// Negation changes only Y, to p - Y, so 10 becomes 13 for p = 23. Y = 0 is left alone, as p - 0
// would be p itself, outside the reduced range.
int ec_GFp_simple_invert(const EC_GROUP* group, EC_POINT* point, BN_CTX*) {
  if (ec_GFp_simple_is_at_infinity(group, point) || BN_is_zero(&point->Y)) return 1;
  return BN_usub(&point->Y, &group->field, &point->Y);
}

// Returns 1 on the curve, 0 off it and -1 on failure, so callers must not treat the result as a
// plain boolean. The right side is built as (X^2 + a Z^4) X + b Z^6, which saves computing X^3
// separately.
int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* given) {
  if (ec_GFp_simple_is_at_infinity(group, point)) return 1;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return -1;
  BnFrame frame(ctx);
  auto [rh, tmp, z4, z6] = ec_scratch<4>(ctx);
  if (z6 == nullptr) return -1;
  const BIGNUM* p = &group->field;
  // A coordinate outside [0, p) is no field element at all.
  for (const BIGNUM* c : {&point->X, &point->Y, &point->Z}) {
    if (BN_is_negative(c) || BN_ucmp(c, p) >= 0) return 0;
  }
  // Y^2 = X^3 + a X Z^4 + b Z^6
  if (fsqr(group, rh, &point->X, ctx) == 0) return -1;
  if (!point->Z_is_one) {
    if (fsqr(group, tmp, &point->Z, ctx) == 0 || fsqr(group, z4, tmp, ctx) == 0 ||
        fmul(group, z6, z4, tmp, ctx) == 0) {
      return -1;
    }
    // For a = -3, a Z^4 is formed as 2 Z^4 + Z^4 and subtracted, avoiding a multiplication.
    if (group->a_is_minus3) {
      if (BN_mod_lshift1_quick(tmp, z4, p) == 0 || BN_mod_add_quick(tmp, tmp, z4, p) == 0 ||
          BN_mod_sub_quick(rh, rh, tmp, p) == 0) {
        return -1;
      }
    } else if (fmul(group, tmp, z4, &group->a, ctx) == 0 || BN_mod_add_quick(rh, rh, tmp, p) == 0) {
      return -1;
    }
    if (fmul(group, rh, rh, &point->X, ctx) == 0 || fmul(group, tmp, z6, &group->b, ctx) == 0 ||
        BN_mod_add_quick(rh, rh, tmp, p) == 0) {
      return -1;
    }
  } else {
    if (BN_mod_add_quick(rh, rh, &group->a, p) == 0 || fmul(group, rh, rh, &point->X, ctx) == 0 ||
        BN_mod_add_quick(rh, rh, &group->b, p) == 0) {
      return -1;
    }
  }
  if (fsqr(group, tmp, &point->Y, ctx) == 0) return -1;
  // Both sides are reduced and in the same representation, so equal residues are equal numbers.
  return BN_ucmp(tmp, rh) == 0 ? 1 : 0;
}

// Returns 0 for equal, 1 for different and -1 on failure. The order of the points is not reported.
// Cross-multiplying by the other point's Z powers compares the affine values without an inversion.
int ec_GFp_simple_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* given) {
  const int a_inf = ec_GFp_simple_is_at_infinity(group, a);
  const int b_inf = ec_GFp_simple_is_at_infinity(group, b);
  if (a_inf || b_inf) return a_inf && b_inf ? 0 : 1;
  // With both Z values one, each affine point has a single representation, so the coordinates can
  // be compared directly.
  if (a->Z_is_one && b->Z_is_one) return BN_cmp(&a->X, &b->X) == 0 && BN_cmp(&a->Y, &b->Y) == 0 ? 0 : 1;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return -1;
  BnFrame frame(ctx);
  auto [tmp1, tmp2, za23, zb23] = ec_scratch<4>(ctx);
  if (zb23 == nullptr) return -1;
  // X_a Z_b^2 = X_b Z_a^2 and Y_a Z_b^3 = Y_b Z_a^3
  const BIGNUM* ax = &a->X;
  const BIGNUM* bx = &b->X;
  if (!b->Z_is_one) {
    if (fsqr(group, zb23, &b->Z, ctx) == 0 || fmul(group, tmp1, &a->X, zb23, ctx) == 0) return -1;
    ax = tmp1;
  }
  if (!a->Z_is_one) {
    if (fsqr(group, za23, &a->Z, ctx) == 0 || fmul(group, tmp2, &b->X, za23, ctx) == 0) return -1;
    bx = tmp2;
  }
  // Different x settles the matter before the Y products are computed.
  if (BN_cmp(ax, bx) != 0) return 1;
  const BIGNUM* ay = &a->Y;
  const BIGNUM* by = &b->Y;
  if (!b->Z_is_one) {
    // zb23 held Z_b^2 for the x comparison and is raised to Z_b^3 here; za23 is treated alike
    // below.
    if (fmul(group, zb23, zb23, &b->Z, ctx) == 0 || fmul(group, tmp1, &a->Y, zb23, ctx) == 0) return -1;
    ay = tmp1;
  }
  if (!a->Z_is_one) {
    if (fmul(group, za23, za23, &a->Z, ctx) == 0 || fmul(group, tmp2, &b->Y, za23, ctx) == 0) return -1;
    by = tmp2;
  }
  return BN_cmp(ay, by) == 0 ? 0 : 1;
}

// The coordinates pass through separate x and y, so the point is not rewritten while it is still
// being read.
int ec_GFp_simple_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* given) {
  if (point->Z_is_one || ec_GFp_simple_is_at_infinity(group, point)) return 1;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr || ec_GFp_simple_point_get_affine_coordinates(group, point, x, y, ctx) == 0 ||
      ec_GFp_simple_point_set_affine_coordinates(group, point, x, y, ctx) == 0) {
    return 0;
  }
  if (!point->Z_is_one) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_MAKE_AFFINE, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// For Z values 2, 3, 5 mod 23 the prefixes are 2, 6, 7, and the one inversion gives 7^-1 = 10.
// Walking back, 10 * 6 = 14 inverts 5, and 10 * 5 = 4 drops that factor; 4 * 2 = 8 inverts 3, and
// 4 * 3 = 12 inverts 2.
int ec_GFp_simple_points_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* given) {
  if (num == 0) return 1;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  // Montgomery's trick: one inversion for all, prefix products of the Z values kept in
  // a row of numbers.
  auto* prefix = static_cast<BIGNUM*>(KV_ALLOC(num * sizeof(BIGNUM)));
  if (prefix == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_POINTS_MAKE_AFFINE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // Every entry is initialized before anything else can fail, because the cleanup loop at the end
  // frees all of them whatever the outcome.
  for (size_t i = 0; i < num; ++i) BN_init(&prefix[i]);
  int ok = 0;
  {
    BnFrame frame(ctx);
    auto [inv, t, zinv, one] = ec_scratch<4>(ctx);
    const BIGNUM* p = &group->field;
    ok = one != nullptr && ec_field_one(group, one, ctx) == 1;
    // A point at infinity or an affine one contributes 1.
    for (size_t i = 0; ok && i < num; ++i) {
      const EC_POINT* pt = points[i];
      // Using one in place of a zero Z keeps the whole product invertible; a single point at
      // infinity would otherwise spoil the batch.
      const BIGNUM* z = BN_is_zero(&pt->Z) || pt->Z_is_one ? one : &pt->Z;
      ok = i == 0 ? BN_copy(&prefix[0], z) != nullptr : fmul(group, &prefix[i], &prefix[i - 1], z, ctx) == 1;
    }
    // BN_mod_inverse works on plain residues, so the product is decoded first and its inverse
    // encoded again for the field operations that follow.
    ok = ok && ec_field_decode(group, t, &prefix[num - 1], ctx) == 1;
    if (ok && BN_mod_inverse(inv, t, p, ctx) == nullptr) {
      KV_EC_ERR(EC_F_EC_GFP_SIMPLE_POINTS_MAKE_AFFINE, ERR_R_BN_LIB);
      ok = 0;
    }
    ok = ok && ec_field_encode(group, inv, inv, ctx) == 1;
    // The test decrements i before the body runs, so the unsigned index goes from num - 1 down to
    // 0 and stops without wrapping.
    for (size_t i = num; ok && i-- > 0;) {
      EC_POINT* pt = points[i];
      // Skipped points contributed one to the product, so inv needs no correction for them.
      if (BN_is_zero(&pt->Z) || pt->Z_is_one) continue;
      // zinv = inv * prefix[i-1]; inv = inv * Z_i
      if (i > 0) {
        ok = fmul(group, zinv, inv, &prefix[i - 1], ctx) == 1 && fmul(group, inv, inv, &pt->Z, ctx) == 1;
      } else {
        // By now every later factor has been removed, so inv is already the inverse of the first
        // Z.
        ok = BN_copy(zinv, inv) != nullptr;
      }
      if (ok) {
        // t is zinv^2 for X and then zinv^3 for Y.
        ok = fsqr(group, t, zinv, ctx) == 1 && fmul(group, &pt->X, &pt->X, t, ctx) == 1 &&
             fmul(group, t, t, zinv, ctx) == 1 && fmul(group, &pt->Y, &pt->Y, t, ctx) == 1 &&
             BN_copy(&pt->Z, one) != nullptr;
        pt->Z_is_one = 1;
      }
    }
  }
  for (size_t i = 0; i < num; ++i) BN_free(&prefix[i]);
  CRYPTO_free(prefix);
  return ok;
}

// Solves the curve equation for y and uses y_bit to choose between the two roots. x_in is reduced
// modulo p here, so a caller that must refuse larger values has to check beforehand, as
// ec_GFp_simple_oct2point does.
int ec_GFp_simple_set_compressed_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x_in,
                                             int y_bit, BN_CTX* given) {
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  auto [x, y, tmp1, tmp2] = ec_scratch<4>(ctx);
  if (tmp2 == nullptr) return 0;
  const BIGNUM* p = &group->field;
  y_bit = y_bit != 0 ? 1 : 0;
  // y^2 = x^3 + a x + b, in plain residues.
  if (BN_mod_nonneg(x, x_in, p, ctx) == 0 || BN_mod_sqr(tmp2, x, p, ctx) == 0 ||
      BN_mod_mul(tmp1, tmp2, x, p, ctx) == 0) {
    return 0;
  }
  // a and b are stored in the method's representation, so they are decoded before joining the
  // plain arithmetic.
  if (ec_field_decode(group, tmp2, &group->a, ctx) == 0 || BN_mod_mul(tmp2, tmp2, x, p, ctx) == 0 ||
      BN_mod_add_quick(tmp1, tmp1, tmp2, p) == 0 || ec_field_decode(group, tmp2, &group->b, ctx) == 0 ||
      BN_mod_add_quick(tmp1, tmp1, tmp2, p) == 0) {
    return 0;
  }
  ERR_mark_newest();
  const bool rooted = BN_mod_sqrt(y, tmp1, p, ctx) != nullptr;
  // The square root's own complaint is replaced by the point's.
  ERR_unwind_to_mark();
  if (!rooted) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_SET_COMPRESSED_COORDINATES, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  // The roots are y and p - y, and as p is odd they differ in parity: for p = 23, 10 and 13. Zero
  // is its own negative and even, so asking for an odd root there is an error.
  if (y_bit != (BN_is_odd(y) ? 1 : 0)) {
    if (BN_is_zero(y)) {
      KV_EC_ERR(EC_F_EC_GFP_SIMPLE_SET_COMPRESSED_COORDINATES, EC_R_INVALID_COMPRESSION_BIT);
      return 0;
    }
    if (BN_usub(y, p, y) == 0) return 0;
  }
  return ec_GFp_simple_point_set_affine_coordinates(group, point, x, y, ctx);
}
