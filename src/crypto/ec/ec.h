// Elliptic curves: groups over prime fields GF(p) and binary fields GF(2^m), their points,
// the built-in named curves, point encodings, scalar multiplication and EC keys. Each kind
// of field arithmetic is a constant method table behind one generic group and point
// interface. This header is what other modules may call.
//
// Functions return 1 (or a pointer, or a length) on success and 0 (or null) on failure,
// with one error on the queue naming the function that failed.
#pragma once

#include <cstddef>

#include "crypto/bn/bn.h"

struct EC_GROUP;
struct EC_POINT;

// Field types: the object numbers of prime-field and characteristic-two-field.
constexpr int NID_X9_62_prime_field = 406;
constexpr int NID_X9_62_characteristic_two_field = 407;

// Point encodings: the first octet's form.
enum point_conversion_form_t {
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6,
};

// A group with this flag is encoded by its curve's object identifier.
constexpr int EC_FLAG_NAMED_CURVE = 0x001;

struct EC_METHOD {
  int field_type;  // NID_X9_62_prime_field or NID_X9_62_characteristic_two_field
  int (*group_init)(EC_GROUP* group);
  void (*group_finish)(EC_GROUP* group);
  void (*group_clear_finish)(EC_GROUP* group);
  int (*group_copy)(EC_GROUP* dst, const EC_GROUP* src);
  int (*group_set_curve)(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
  int (*group_get_curve)(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx);
  int (*group_get_degree)(const EC_GROUP* group);
  int (*group_check_discriminant)(const EC_GROUP* group, BN_CTX* ctx);
  int (*point_init)(EC_POINT* point);
  void (*point_finish)(EC_POINT* point);
  void (*point_clear_finish)(EC_POINT* point);
  int (*point_copy)(EC_POINT* dst, const EC_POINT* src);
  int (*point_set_to_infinity)(const EC_GROUP* group, EC_POINT* point);
  int (*point_set_Jprojective_coordinates_GFp)(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                               const BIGNUM* y, const BIGNUM* z, BN_CTX* ctx);
  int (*point_get_Jprojective_coordinates_GFp)(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                               BIGNUM* y, BIGNUM* z, BN_CTX* ctx);
  int (*point_set_affine_coordinates)(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                      const BIGNUM* y, BN_CTX* ctx);
  int (*point_get_affine_coordinates)(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y,
                                      BN_CTX* ctx);
  int (*point_set_compressed_coordinates)(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, int y_bit,
                                          BN_CTX* ctx);
  size_t (*point2oct)(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                      unsigned char* buf, size_t len, BN_CTX* ctx);
  int (*oct2point)(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len, BN_CTX* ctx);
  int (*add)(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
  int (*dbl)(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx);
  int (*invert)(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
  int (*is_at_infinity)(const EC_GROUP* group, const EC_POINT* point);
  int (*is_on_curve)(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx);
  int (*point_cmp)(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
  int (*make_affine)(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
  int (*points_make_affine)(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* ctx);
  // Null: the generic windowed-NAF routines.
  int (*mul)(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num, const EC_POINT* points[],
             const BIGNUM* scalars[], BN_CTX* ctx);
  int (*precompute_mult)(EC_GROUP* group, BN_CTX* ctx);
  int (*have_precompute_mult)(const EC_GROUP* group);
  int (*field_mul)(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
  int (*field_sqr)(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
  int (*field_div)(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
  // Null when the field representation is the plain one.
  int (*field_encode)(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
  int (*field_decode)(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
  int (*field_set_to_one)(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx);
};

// One entry of a group's extra data: a value with the routines that copy and free it,
// found by its routines.
struct EC_EXTRA_DATA {
  EC_EXTRA_DATA* next;
  void* data;
  void* (*dup_func)(void* data);
  void (*free_func)(void* data);
  void (*clear_free_func)(void* data);
};

struct EC_GROUP {
  const EC_METHOD* meth;
  EC_POINT* generator;  // null until set
  BIGNUM order;
  BIGNUM cofactor;
  int curve_name;  // a NID, 0 when none
  int asn1_flag;   // EC_FLAG_NAMED_CURVE: encoded by name
  point_conversion_form_t asn1_form;
  unsigned char* seed;
  size_t seed_len;
  EC_EXTRA_DATA* extra_data;  // holds the generator precomputation
  // Prime fields: p, a and b in the method's representation, and a = -3. Binary fields:
  // the field polynomial, its exponents (ending with 0), a and b.
  BIGNUM field;
  int poly[6];
  BIGNUM a;
  BIGNUM b;
  int a_is_minus3;
  // Method-specific: the Montgomery context and R mod p of the Montgomery method.
  void* field_data1;
  void* field_data2;
  // The NIST method's reduction.
  int (*field_mod_func)(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
};

struct EC_POINT {
  const EC_METHOD* meth;
  // Prime fields: Jacobian projective coordinates (X/Z^2, Y/Z^3) in the method's
  // representation. Binary fields: affine, Z = 1, or 0 for the point at infinity.
  BIGNUM X;
  BIGNUM Y;
  BIGNUM Z;
  int Z_is_one;
};

// ---------------------------------------------------------------------------------------
// The four methods
const EC_METHOD* EC_GFp_simple_method();
const EC_METHOD* EC_GFp_mont_method();
const EC_METHOD* EC_GFp_nist_method();
const EC_METHOD* EC_GF2m_simple_method();
const EC_METHOD* EC_GROUP_method_of(const EC_GROUP* group);
int EC_METHOD_get_field_type(const EC_METHOD* meth);

// ---------------------------------------------------------------------------------------
// Groups
[[nodiscard]] EC_GROUP* EC_GROUP_new(const EC_METHOD* meth);
void EC_GROUP_free(EC_GROUP* group);
void EC_GROUP_clear_free(EC_GROUP* group);
[[nodiscard]] int EC_GROUP_copy(EC_GROUP* dst, const EC_GROUP* src);
[[nodiscard]] EC_GROUP* EC_GROUP_dup(const EC_GROUP* src);
[[nodiscard]] int EC_GROUP_set_curve_GFp(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                         BN_CTX* ctx);
[[nodiscard]] int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int EC_GROUP_set_curve_GF2m(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                          BN_CTX* ctx);
[[nodiscard]] int EC_GROUP_get_curve_GF2m(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b,
                                          BN_CTX* ctx);
// The generator is copied; order and cofactor may be null (then taken as 0).
[[nodiscard]] int EC_GROUP_set_generator(EC_GROUP* group, const EC_POINT* generator, const BIGNUM* order,
                                         const BIGNUM* cofactor);
const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group);
// 1 when the order is known (not 0).
[[nodiscard]] int EC_GROUP_get_order(const EC_GROUP* group, BIGNUM* order, BN_CTX* ctx);
[[nodiscard]] int EC_GROUP_get_cofactor(const EC_GROUP* group, BIGNUM* cofactor, BN_CTX* ctx);
void EC_GROUP_set_curve_name(EC_GROUP* group, int nid);
int EC_GROUP_get_curve_name(const EC_GROUP* group);
void EC_GROUP_set_asn1_flag(EC_GROUP* group, int flag);
int EC_GROUP_get_asn1_flag(const EC_GROUP* group);
void EC_GROUP_set_point_conversion_form(EC_GROUP* group, point_conversion_form_t form);
point_conversion_form_t EC_GROUP_get_point_conversion_form(const EC_GROUP* group);
[[nodiscard]] size_t EC_GROUP_set_seed(EC_GROUP* group, const unsigned char* seed, size_t len);
// Bits of p, or m.
int EC_GROUP_get_degree(const EC_GROUP* group);
// 1 when the curve is not singular (4a^3 + 27b^2 != 0, or b != 0 for binary fields).
[[nodiscard]] int EC_GROUP_check_discriminant(const EC_GROUP* group, BN_CTX* ctx);
// 0 when the groups are the same curve with the same generator, order and cofactor, 1
// when they differ, -1 on error.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* ctx);
// A curve with a prime p: the NIST method when p is one of the NIST primes, else the
// Montgomery method. Binary curves take the binary method.
[[nodiscard]] EC_GROUP* EC_GROUP_new_curve_GFp(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                               BN_CTX* ctx);
[[nodiscard]] EC_GROUP* EC_GROUP_new_curve_GF2m(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                                BN_CTX* ctx);
// A built-in curve by its object number.
[[nodiscard]] EC_GROUP* EC_GROUP_new_by_curve_name(int nid);
// The built-in curves: their number and, for i below it, the NID and comment of entry i.
size_t EC_get_builtin_curve_count();
int EC_get_builtin_curve_nid(size_t i);
const char* EC_get_builtin_curve_comment(size_t i);

// ---------------------------------------------------------------------------------------
// Points
[[nodiscard]] EC_POINT* EC_POINT_new(const EC_GROUP* group);
void EC_POINT_free(EC_POINT* point);
void EC_POINT_clear_free(EC_POINT* point);
[[nodiscard]] int EC_POINT_copy(EC_POINT* dst, const EC_POINT* src);
[[nodiscard]] EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group);
[[nodiscard]] int EC_POINT_set_to_infinity(const EC_GROUP* group, EC_POINT* point);
[[nodiscard]] int EC_POINT_set_Jprojective_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                                           const BIGNUM* x, const BIGNUM* y, const BIGNUM* z,
                                                           BN_CTX* ctx);
[[nodiscard]] int EC_POINT_get_Jprojective_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point,
                                                           BIGNUM* x, BIGNUM* y, BIGNUM* z, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                                      const BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                                      BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                                          const BIGNUM* x, int y_bit, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_set_affine_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point,
                                                       const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_get_affine_coordinates_GF2m(const EC_GROUP* group, const EC_POINT* point,
                                                       BIGNUM* x, BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_set_compressed_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point,
                                                           const BIGNUM* x, int y_bit, BN_CTX* ctx);
// The encoded length; with a null buf only the length is returned. 0 on failure.
[[nodiscard]] size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point,
                                        point_conversion_form_t form, unsigned char* buf, size_t len,
                                        BN_CTX* ctx);
// Decodes a point from outside: the result is on the curve or the call fails.
[[nodiscard]] int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf,
                                     size_t len, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b,
                               BN_CTX* ctx);
[[nodiscard]] int EC_POINT_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_invert(const EC_GROUP* group, EC_POINT* a, BN_CTX* ctx);
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point);
// 1 on the curve (the point at infinity counts), 0 not, -1 on error.
int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx);
// 0 equal, 1 different, -1 on error.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
[[nodiscard]] int EC_POINT_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
[[nodiscard]] int EC_POINTs_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* ctx);
// r = n G + sum(m[i] p[i]); any scalar may be null. Public scalars only: the time depends
// on the scalars' bits (see ec_point_mul_secret for secrets).
[[nodiscard]] int EC_POINTs_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, size_t num,
                                const EC_POINT* p[], const BIGNUM* m[], BN_CTX* ctx);
// r = n G + m q.
[[nodiscard]] int EC_POINT_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, const EC_POINT* q,
                               const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int EC_GROUP_precompute_mult(EC_GROUP* group, BN_CTX* ctx);
int EC_GROUP_have_precompute_mult(const EC_GROUP* group);

// r = k point (point null: the generator) for a secret k in [0, order): a ladder of a
// fixed number of steps with swaps by mask, for key generation, agreement and signing.
// Side channels: neither branches nor indexes memory on k's bits; the field arithmetic
// underneath is on numbers whose lengths vary with the values.
[[nodiscard]] int ec_point_mul_secret(const EC_GROUP* group, EC_POINT* r, const BIGNUM* k,
                                      const EC_POINT* point, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Keys
struct EC_KEY {
  int version;  // 1
  EC_GROUP* group;
  EC_POINT* pub_key;
  BIGNUM* priv_key;
  unsigned int enc_flag;
  point_conversion_form_t conv_form;  // default uncompressed
  int references;
  EC_EXTRA_DATA* method_data;  // the per-key ECDH and ECDSA records
};

// Flags of enc_flag: leave out the parameters or the public key when encoding.
constexpr unsigned int EC_PKEY_NO_PARAMETERS = 0x001;
constexpr unsigned int EC_PKEY_NO_PUBKEY = 0x002;

[[nodiscard]] EC_KEY* EC_KEY_new();
[[nodiscard]] EC_KEY* EC_KEY_new_by_curve_name(int nid);
void EC_KEY_free(EC_KEY* key);
[[nodiscard]] EC_KEY* EC_KEY_copy(EC_KEY* dst, const EC_KEY* src);
[[nodiscard]] EC_KEY* EC_KEY_dup(const EC_KEY* src);
int EC_KEY_up_ref(EC_KEY* key);
const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key);
// A copy of the group.
[[nodiscard]] int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group);
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key);
[[nodiscard]] int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv);
const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key);
// A copy of the point, which must lie on the key's curve.
[[nodiscard]] int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub);
[[nodiscard]] int EC_KEY_generate_key(EC_KEY* key);
// The public point is on the curve, not at infinity, of the group's order, and matches
// the private key when there is one.
[[nodiscard]] int EC_KEY_check_key(const EC_KEY* key);

// The per-key records of extra data, found by their routines.
void* EC_EX_DATA_get_data(const EC_EXTRA_DATA* list, void* (*dup_func)(void*), void (*free_func)(void*),
                          void (*clear_free_func)(void*));
[[nodiscard]] int EC_EX_DATA_set_data(EC_EXTRA_DATA** list, void* data, void* (*dup_func)(void*),
                                      void (*free_func)(void*), void (*clear_free_func)(void*));
void EC_EX_DATA_free_all_data(EC_EXTRA_DATA** list);
void EC_EX_DATA_clear_free_all_data(EC_EXTRA_DATA** list);
[[nodiscard]] int EC_EX_DATA_copy(EC_EXTRA_DATA** dst, const EC_EXTRA_DATA* src);

// ---------------------------------------------------------------------------------------
// DER forms: parameters (a named curve's object identifier or explicit parameters), the
// private key (SEQUENCE { version 1, privateKey OCTET STRING, [0] parameters, [1]
// publicKey BIT STRING }) and the public key as point octets.
[[nodiscard]] EC_GROUP* d2i_ECPKParameters(EC_GROUP** group, const unsigned char** cursor, long length);
int i2d_ECPKParameters(const EC_GROUP* group, unsigned char** cursor);
[[nodiscard]] EC_KEY* d2i_ECParameters(EC_KEY** key, const unsigned char** cursor, long length);
int i2d_ECParameters(EC_KEY* key, unsigned char** cursor);
[[nodiscard]] EC_KEY* d2i_ECPrivateKey(EC_KEY** key, const unsigned char** cursor, long length);
int i2d_ECPrivateKey(EC_KEY* key, unsigned char** cursor);
// The key must have its group: the point is decoded on it (and checked to lie on it).
[[nodiscard]] EC_KEY* o2i_ECPublicKey(EC_KEY** key, const unsigned char** cursor, long length);
int i2o_ECPublicKey(EC_KEY* key, unsigned char** cursor);

// What the key container asks of an EC key.
// Bits of the group order, 0 when it cannot be read.
int EC_KEY_bits(const EC_KEY* key);
int EC_KEY_missing_parameters(const EC_KEY* key);
[[nodiscard]] int EC_KEY_copy_parameters(EC_KEY* to, const EC_KEY* from);
// 1 equal groups, 0 different.
int EC_KEY_cmp_parameters(const EC_KEY* a, const EC_KEY* b);
// 1 the same public point, 0 different, -2 when they cannot be compared.
int EC_KEY_cmp_public(const EC_KEY* a, const EC_KEY* b);
