// Point octets over prime fields: 00 for the point at infinity, 02/03 x (compressed),
// 04 x y (uncompressed), 06/07 x y (hybrid), each coordinate left-padded to the field's
// length. Decoding takes only the exact lengths, coordinates below p and a point on the
// curve.
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

// Converts between points and their octet strings in both directions. Writing checks the form and
// buffer first, then fetches affine coordinates and emits them; a null buf just returns the length
// needed. Reading classifies the header, range-checks the coordinates, sets the point from x and a
// parity bit or from x and y, and finally tests the curve equation. Reading can fail after the
// point has been overwritten, so callers must go by the return value.
size_t ec_GFp_simple_point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                               unsigned char* buf, size_t len, BN_CTX* given) {
  // Rounded up to whole bytes: a 521-bit field gives 66, so an uncompressed point takes 1 + 2 * 66
  // = 133.
  const size_t field_len = static_cast<size_t>(BN_num_bytes(&group->field));
  bool infinity = false;
  const size_t ret = ec_oct_check(form, ec_GFp_simple_is_at_infinity(group, point) != 0, buf, len, field_len,
                                  EC_F_EC_GFP_SIMPLE_POINT2OCT, &infinity);
  if (ret == 0 || infinity || buf == nullptr) return ret;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr || ec_GFp_simple_point_get_affine_coordinates(group, point, x, y, ctx) == 0) return 0;
  ec_oct_write(buf, form, BN_is_odd(y) ? 1 : 0, x, y, field_len);
  return ret;
}

int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len,
                            BN_CTX* given) {
  const size_t field_len = static_cast<size_t>(BN_num_bytes(&group->field));
  int form = 0;
  int y_bit = 0;
  const int kind = ec_oct_read_header(buf, len, field_len, EC_F_EC_GFP_SIMPLE_OCT2POINT, &form, &y_bit);
  // Negative means the header was refused, zero means infinity, and a positive value means
  // coordinates follow.
  if (kind < 0) return 0;
  if (kind == 0) return ec_GFp_simple_point_set_to_infinity(group, point);
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  BnFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr || BN_bin2bn(buf + 1, static_cast<int>(field_len), x) == nullptr) return 0;
  // x and x + p name the same residue, so values from p up are refused rather than reduced.
  // BN_bin2bn yields no negative numbers, so comparing magnitudes is enough.
  if (BN_ucmp(x, &group->field) >= 0) {
    KV_EC_ERR(EC_F_EC_GFP_SIMPLE_OCT2POINT, EC_R_INVALID_ENCODING);
    return 0;
  }
  if (form == POINT_CONVERSION_COMPRESSED) {
    if (ec_GFp_simple_set_compressed_coordinates(group, point, x, y_bit, ctx) == 0) return 0;
  } else {
    if (BN_bin2bn(buf + 1 + field_len, static_cast<int>(field_len), y) == nullptr) return 0;
    // A hybrid string carries y and its parity as well, and the two must agree: 07 with an even y
    // is refused.
    if (BN_ucmp(y, &group->field) >= 0 ||
        (form == POINT_CONVERSION_HYBRID && y_bit != (BN_is_odd(y) ? 1 : 0))) {
      KV_EC_ERR(EC_F_EC_GFP_SIMPLE_OCT2POINT, EC_R_INVALID_ENCODING);
      return 0;
    }
    if (ec_GFp_simple_point_set_affine_coordinates(group, point, x, y, ctx) == 0) return 0;
  }
  const int on = ec_GFp_simple_is_on_curve(group, point, ctx);
  // Only 0 means the point is off the curve; -1 is a failure of the computation and does not get
  // that error.
  if (on <= 0) {
    if (on == 0) KV_EC_ERR(EC_F_EC_GFP_SIMPLE_OCT2POINT, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  return 1;
}
