// The pieces the files of the elliptic-curve module share: the prime-field operations of
// the simple method, which the Montgomery and NIST methods reuse, the binary-field
// operations, the windowed-NAF multiplication and the raw coordinate access.
#pragma once

#include <array>
#include <cstddef>

#include "crypto/ec/ec.h"
#include "crypto/err/err.h"

#define KV_EC_ERR(function, reason) KV_ERR(ERR_LIB_EC, (function), (reason))

// Prime fields, simple method (gfp_simple.cpp, gfp_point.cpp).
int ec_GFp_simple_group_init(EC_GROUP* group);
void ec_GFp_simple_group_finish(EC_GROUP* group);
void ec_GFp_simple_group_clear_finish(EC_GROUP* group);
int ec_GFp_simple_group_copy(EC_GROUP* dst, const EC_GROUP* src);
int ec_GFp_simple_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                  BN_CTX* ctx);
int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx);
int ec_GFp_simple_group_get_degree(const EC_GROUP* group);
int ec_GFp_simple_group_check_discriminant(const EC_GROUP* group, BN_CTX* ctx);
int ec_GFp_simple_point_init(EC_POINT* point);
void ec_GFp_simple_point_finish(EC_POINT* point);
void ec_GFp_simple_point_clear_finish(EC_POINT* point);
int ec_GFp_simple_point_copy(EC_POINT* dst, const EC_POINT* src);
int ec_GFp_simple_point_set_to_infinity(const EC_GROUP* group, EC_POINT* point);
int ec_GFp_simple_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                                  const BIGNUM* y, const BIGNUM* z, BN_CTX* ctx);
int ec_GFp_simple_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                                  BIGNUM* y, BIGNUM* z, BN_CTX* ctx);
int ec_GFp_simple_point_set_affine_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                               const BIGNUM* y, BN_CTX* ctx);
int ec_GFp_simple_point_get_affine_coordinates(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                               BIGNUM* y, BN_CTX* ctx);
int ec_GFp_simple_set_compressed_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                             int y_bit, BN_CTX* ctx);
size_t ec_GFp_simple_point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                               unsigned char* buf, size_t len, BN_CTX* ctx);
int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len,
                            BN_CTX* ctx);
int ec_GFp_simple_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
int ec_GFp_simple_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx);
int ec_GFp_simple_invert(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
int ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_POINT* point);
int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx);
int ec_GFp_simple_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
int ec_GFp_simple_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
int ec_GFp_simple_points_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* ctx);
int ec_GFp_simple_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
int ec_GFp_simple_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);

// The simple method's table, from which the Montgomery and NIST methods derive theirs by
// replacing the entries they do differently.
constexpr EC_METHOD ec_GFp_simple_method_base() {
  return EC_METHOD{
      .field_type = NID_X9_62_prime_field,
      .group_init = ec_GFp_simple_group_init,
      .group_finish = ec_GFp_simple_group_finish,
      .group_clear_finish = ec_GFp_simple_group_clear_finish,
      .group_copy = ec_GFp_simple_group_copy,
      .group_set_curve = ec_GFp_simple_group_set_curve,
      .group_get_curve = ec_GFp_simple_group_get_curve,
      .group_get_degree = ec_GFp_simple_group_get_degree,
      .group_check_discriminant = ec_GFp_simple_group_check_discriminant,
      .point_init = ec_GFp_simple_point_init,
      .point_finish = ec_GFp_simple_point_finish,
      .point_clear_finish = ec_GFp_simple_point_clear_finish,
      .point_copy = ec_GFp_simple_point_copy,
      .point_set_to_infinity = ec_GFp_simple_point_set_to_infinity,
      .point_set_Jprojective_coordinates_GFp = ec_GFp_simple_set_Jprojective_coordinates_GFp,
      .point_get_Jprojective_coordinates_GFp = ec_GFp_simple_get_Jprojective_coordinates_GFp,
      .point_set_affine_coordinates = ec_GFp_simple_point_set_affine_coordinates,
      .point_get_affine_coordinates = ec_GFp_simple_point_get_affine_coordinates,
      .point_set_compressed_coordinates = ec_GFp_simple_set_compressed_coordinates,
      .point2oct = ec_GFp_simple_point2oct,
      .oct2point = ec_GFp_simple_oct2point,
      .add = ec_GFp_simple_add,
      .dbl = ec_GFp_simple_dbl,
      .invert = ec_GFp_simple_invert,
      .is_at_infinity = ec_GFp_simple_is_at_infinity,
      .is_on_curve = ec_GFp_simple_is_on_curve,
      .point_cmp = ec_GFp_simple_cmp,
      .make_affine = ec_GFp_simple_make_affine,
      .points_make_affine = ec_GFp_simple_points_make_affine,
      .mul = nullptr,
      .precompute_mult = nullptr,
      .have_precompute_mult = nullptr,
      .field_mul = ec_GFp_simple_field_mul,
      .field_sqr = ec_GFp_simple_field_sqr,
      .field_div = nullptr,
      .field_encode = nullptr,
      .field_decode = nullptr,
      .field_set_to_one = nullptr,
  };
}

// Binary fields (gf2m_simple.cpp, gf2m_mult.cpp).
int ec_GF2m_simple_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                       const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx);
int ec_GF2m_simple_precompute_mult(EC_GROUP* group, BN_CTX* ctx);
int ec_GF2m_simple_have_precompute_mult(const EC_GROUP* group);
// r = k point by the x-only ladder, for k >= 0 of exactly `bits` bits or fewer: the
// number of steps is `bits` whatever k is.
int ec_GF2m_montgomery_point_multiply(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int bits,
                                      const EC_POINT* point, BN_CTX* ctx);

// Swaps a and b where mask is all-ones (ladder.cpp); both are first grown to `words`
// words so that the same words are read and written either way.
int ec_bn_cswap(BN_WORD mask, BIGNUM* a, BIGNUM* b, int words);

// Point octets (oct.cpp). ec_oct_check validates the form and the buffer and writes the
// point at infinity: the encoded length (1 and *infinity set for the point at infinity),
// or 0 with the error pushed under function. ec_oct_write writes a point's octets.
size_t ec_oct_check(point_conversion_form_t form, bool at_infinity, unsigned char* buf, size_t len,
                    size_t field_len, int function, bool* infinity);
void ec_oct_write(unsigned char* buf, point_conversion_form_t form, int y_bit, const BIGNUM* x,
                  const BIGNUM* y, size_t field_len);
// The form octet and the length of encoded octets: -1 (error pushed under function), 0
// for the point at infinity, 1 for a point whose coordinates follow.
int ec_oct_read_header(const unsigned char* buf, size_t len, size_t field_len, int function, int* form,
                       int* y_bit);

// The generator of a named prime curve times a secret k in [0, order), by a fixed-base
// comb with tables made once a process (comb.cpp): 1 done, 0 failure, -1 when the group
// has no table (another field, no name, or not its named curve's generator).
int ec_GFp_comb_mul_generator(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, BN_CTX* ctx);

// r = k point over a prime field, for k of exactly top + 1 bits, by fixed 4-bit windows
// over a table of the point's multiples (comb.cpp): 1 done, 0 failure, -1 when a multiple
// of the point is at infinity (the caller then takes the ladder).
int ec_GFp_window_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k, int top, const EC_POINT* point,
                      BN_CTX* ctx);

// Windowed NAF (wnaf.cpp).
int ec_wNAF_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx);
int ec_wNAF_precompute_mult(EC_GROUP* group, BN_CTX* ctx);
int ec_wNAF_have_precompute_mult(const EC_GROUP* group);
// The window for a scalar of `bits` bits.
int ec_wNAF_window_bits(int bits);
// The width-w NAF of scalar: a new array of *length digits, least significant first,
// released with CRYPTO_free; null on failure.
signed char* ec_compute_wNAF(const BIGNUM* scalar, int w, size_t* length);

// Field elements in the method's representation.
int ec_field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
int ec_field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
int ec_field_one(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx);

// A scratch pool for a caller that gave none: the caller's when given, else a new one
// freed on every way out.
class EcCtx {
 public:
  explicit EcCtx(BN_CTX* given) : ctx_(given), owned_(nullptr) {
    if (ctx_ == nullptr) ctx_ = owned_ = BN_CTX_new();
  }
  ~EcCtx() { BN_CTX_free(owned_); }
  EcCtx(const EcCtx&) = delete;
  EcCtx& operator=(const EcCtx&) = delete;
  BN_CTX* get() const { return ctx_; }

 private:
  BN_CTX* ctx_;
  BN_CTX* owned_;
};

// N scratch numbers from the pool's current frame, taken in order as N calls of BN_CTX_get
// would take them. Once a get fails every later one gives null, so a check of the last
// number checks them all; the frame's end gives back whatever was had.
template <std::size_t N>
[[nodiscard]] std::array<BIGNUM*, N> ec_scratch(BN_CTX* ctx) {
  std::array<BIGNUM*, N> out{};
  for (BIGNUM*& n : out) n = BN_CTX_get(ctx);
  return out;
}
