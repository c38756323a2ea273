// Prime fields over the five NIST primes: plain residues, each product or square reduced
// by the prime's word-level fast reduction, chosen when the curve is set.
#include "crypto/bn/fields.h"
#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

namespace {

// Supplies multiplication and squaring for curves whose prime has a dedicated reduction routine.
// Setting the curve matches p against a fixed table and stores the matching routine in the group;
// each product or square is then computed in full and reduced by it. The pointer is null from
// initialization until a prime matches, and the field operations refuse to run while it is. It
// refers to a plain function, so copying a group just copies it.
int nist_group_copy(EC_GROUP* dst, const EC_GROUP* src) {
  dst->field_mod_func = src->field_mod_func;
  return ec_GFp_simple_group_copy(dst, src);
}

int nist_group_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  struct Prime {
    const BIGNUM* (*prime)();
    BN_NIST_MOD_FN reduce;
  };
  static constexpr Prime kPrimes[] = {
      {BN_get0_nist_prime_192, BN_nist_mod_192}, {BN_get0_nist_prime_224, BN_nist_mod_224},
      {BN_get0_nist_prime_256, BN_nist_mod_256}, {BN_get0_nist_prime_384, BN_nist_mod_384},
      {BN_get0_nist_prime_521, BN_nist_mod_521},
  };
  // Cleared first, so a refused prime cannot leave the routine of an earlier curve in place.
  group->field_mod_func = nullptr;
  for (const Prime& prime : kPrimes) {
    // BN_ucmp compares magnitudes only, so the sign test is what keeps -p from matching. The
    // primes differ, so at most one entry can match and the loop needs no early exit.
    if (BN_ucmp(prime.prime(), p) == 0 && !BN_is_negative(p)) group->field_mod_func = prime.reduce;
  }
  if (group->field_mod_func == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_NIST_GROUP_SET_CURVE, EC_R_NOT_A_NIST_PRIME);
    return 0;
  }
  return ec_GFp_simple_group_set_curve(group, p, a, b, ctx);
}

int nist_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (group->field_mod_func == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_NIST_FIELD_MUL, EC_R_NO_FIELD_MOD);
    return 0;
  }
  if (BN_mul(r, a, b, ctx) == 0) return 0;
  // r holds the full double-width product here and is reduced in place.
  return group->field_mod_func(r, r, &group->field, ctx);
}

int nist_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (group->field_mod_func == nullptr) {
    KV_EC_ERR(EC_F_EC_GFP_NIST_FIELD_SQR, EC_R_NO_FIELD_MOD);
    return 0;
  }
  if (BN_sqr(r, a, ctx) == 0) return 0;
  return group->field_mod_func(r, r, &group->field, ctx);
}

int nist_group_init(EC_GROUP* group) {
  group->field_mod_func = nullptr;
  return ec_GFp_simple_group_init(group);
}

// Entries not replaced here, such as those for encoding and decoding, keep the base's versions.
constexpr EC_METHOD nist_method() {
  EC_METHOD m = ec_GFp_simple_method_base();
  m.group_init = nist_group_init;
  m.group_copy = nist_group_copy;
  m.group_set_curve = nist_group_set_curve;
  m.field_mul = nist_field_mul;
  m.field_sqr = nist_field_sqr;
  return m;
}

}  // namespace

const EC_METHOD* EC_GFp_nist_method() {
  static constexpr EC_METHOD kMethod = nist_method();
  return &kMethod;
}
