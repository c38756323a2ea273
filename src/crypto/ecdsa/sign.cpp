// ECDSA signing and its set-up: r = x(k G) mod n for a fresh nonce k, and
// s = k^-1 (m + d r) mod n.
#include <initializer_list>

#include "crypto/crypto.h"
#include "crypto/ecdsa/internal.h"
#include "crypto/err/err.h"

// Produces the raw pair (r, s). Signing takes a nonce inverse and r either from the caller or from
// the set-up function, then combines them with the digest and the private value into s, starting
// again with a new nonce when s comes out zero. The set-up repeats on its own while r is zero. The
// arithmetic is modulo the group order, so both functions refuse a zero order before doing any
// work. The helper that reads x picks the prime-field or binary-field call from the group's field
// type.
int ecdsa_affine_x(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BN_CTX* ctx) {
  if (EC_METHOD_get_field_type(EC_GROUP_method_of(group)) == NID_X9_62_prime_field) {
    return EC_POINT_get_affine_coordinates_GFp(group, point, x, nullptr, ctx);
  }
  return EC_POINT_get_affine_coordinates_GF2m(group, point, x, nullptr, ctx);
}

// Side channels: k is drawn uniformly, multiplied by the secret-scalar ladder and
// inverted on the branch-free path; what shows is k's word length.
int ecdsa_builtin_sign_setup(EC_KEY* eckey, BN_CTX* given, BIGNUM** kinvp, BIGNUM** rp) {
  constexpr int f = ECDSA_F_ECDSA_SIGN_SETUP;
  if (eckey == nullptr || eckey->group == nullptr || kinvp == nullptr || rp == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, f, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP* group = eckey->group;
  const BIGNUM* order = &group->order;
  if (BN_is_zero(order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  BN_CTX* ctx = given != nullptr ? given : BN_CTX_new();
  BIGNUM* k = BN_new();
  BIGNUM* r = BN_new();
  BIGNUM* kinv = nullptr;
  EC_POINT* point = EC_POINT_new(group);
  int reason = ERR_R_MALLOC_FAILURE;
  bool ok = ctx != nullptr && k != nullptr && r != nullptr && point != nullptr;
  while (ok) {
    // BN_rand_range draws from 0 to order - 1, and 0 has no inverse, so it is drawn again.
    do {
      ok = BN_rand_range(k, order) == 1;
      if (!ok) reason = ECDSA_R_RANDOM_NUMBER_GENERATION_FAILED;
    } while (ok && BN_is_zero(k));
    if (!ok) break;
    if (ec_point_mul_secret(group, point, k, nullptr, ctx) == 0 ||
        ecdsa_affine_x(group, point, r, ctx) == 0) {
      reason = ECDSA_R_ERR_EC_LIB;
      ok = false;
      break;
    }
    // x is a field element and can exceed the order: with order 7, x = 9 gives r = 2.
    if (BN_mod_nonneg(r, r, order, ctx) == 0) {
      reason = ERR_R_BN_LIB;
      ok = false;
      break;
    }
    if (!BN_is_zero(r)) break;
  }
  if (ok) {
    BIGNUM secret_k = BN_consttime_view(k);
    kinv = BN_mod_inverse(nullptr, &secret_k, order, ctx);
    if (kinv == nullptr) {
      reason = ERR_R_BN_LIB;
      ok = false;
    }
  }
  // k must not outlive this call: with a signature it gives away the private value, as d = (s k -
  // m) / r mod n.
  BN_free_wiped(k);
  EC_POINT_clear_free(point);
  if (given == nullptr) BN_CTX_free(ctx);
  if (!ok) {
    KV_ERR(ERR_LIB_ECDSA, f, reason);
    BN_free_wiped(r);
    return 0;
  }
  // The old values are freed only now, so a failure leaves the caller's pair untouched. On entry
  // both pointers must be null or own a number.
  BN_free_wiped(*kinvp);
  *kinvp = kinv;
  BN_free_wiped(*rp);
  *rp = r;
  return 1;
}

// s = k^-1 (m + d r) mod n, worked on values multiplied by a fresh random b and divided
// by it at the end, so that no product or reduction sees d, d r or m + d r themselves.
ECDSA_SIG* ecdsa_builtin_do_sign(const unsigned char* dgst, int dlen, const BIGNUM* in_kinv,
                                 const BIGNUM* in_r, EC_KEY* eckey) {
  constexpr int f = ECDSA_F_ECDSA_DO_SIGN;
  if (eckey == nullptr || eckey->group == nullptr || eckey->priv_key == nullptr || dgst == nullptr ||
      dlen < 0) {
    KV_ERR(ERR_LIB_ECDSA, f, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const BIGNUM* order = &eckey->group->order;
  if (BN_is_zero(order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  // The digest is taken whole: one longer than the order is refused.
  if (8 * static_cast<long>(dlen) > BN_num_bits(order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return nullptr;
  }
  BN_CTX* ctx = BN_CTX_new();
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (ctx == nullptr || sig == nullptr || (sig->r = BN_new()) == nullptr || (sig->s = BN_new()) == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, f, ERR_R_MALLOC_FAILURE);
    BN_CTX_free(ctx);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  int reason = ERR_R_BN_LIB;
  bool ok = true;
  BIGNUM* kinv = nullptr;
  BIGNUM* r = nullptr;
  {
    BnFrame frame(ctx);
    BIGNUM* m = BN_CTX_get(ctx);
    BIGNUM* dr = BN_CTX_get(ctx);
    BIGNUM* b = BN_CTX_get(ctx);
    BIGNUM* bm = BN_CTX_get(ctx);
    BIGNUM* binv = BN_CTX_get(ctx);
    // A digest with as many bits as the order can still be larger in value, and BN_mod_add_quick
    // needs both operands already below the order. Testing binv alone covers all five numbers, as
    // BN_CTX_get keeps failing once it has failed.
    ok = binv != nullptr && BN_bin2bn(dgst, dlen, m) != nullptr && BN_mod_nonneg(m, m, order, ctx) == 1;
    const bool preset = in_kinv != nullptr && in_r != nullptr;
    for (int attempt = 0; ok; ++attempt) {
      if (preset) {
        // The loop frees kinv, so it works on a duplicate of the caller's number.
        ok = BN_copy(sig->r, in_r) != nullptr && (kinv = BN_dup(in_kinv)) != nullptr;
      } else {
        ok = ecdsa_builtin_sign_setup(eckey, ctx, &kinv, &r) == 1;
        if (!ok) {
          reason = ECDSA_R_ERR_EC_LIB;
          break;
        }
        ok = BN_copy(sig->r, r) != nullptr;
      }
      do {
        ok = ok && BN_rand_range(b, order) == 1;
      } while (ok && BN_is_zero(b));
      BIGNUM secret_d = BN_consttime_view(eckey->priv_key);
      BIGNUM secret_b = BN_consttime_view(b);
      // With n = 11, d = 3, r = 2, m = 4, k^-1 = 5 and b = 6: b d r is 3, b m is 2, their sum 5
      // times k^-1 is 3, and b^-1 = 2 gives s = 6, the same as 5 (4 + 3 * 2) mod 11.
      ok = ok && BN_mod_mul(dr, b, &secret_d, order, ctx) == 1 &&
           BN_mod_mul(dr, dr, sig->r, order, ctx) == 1 && BN_mod_mul(bm, b, m, order, ctx) == 1 &&
           BN_mod_add_quick(sig->s, dr, bm, order) == 1 &&
           BN_mod_mul(sig->s, sig->s, kinv, order, ctx) == 1 &&
           BN_mod_inverse(binv, &secret_b, order, ctx) != nullptr &&
           BN_mod_mul(sig->s, sig->s, binv, order, ctx) == 1;
      BN_free_wiped(kinv);
      kinv = nullptr;
      if (!ok || !BN_is_zero(sig->s)) break;
      // The same given nonce would yield the same zero s again, so only the caller can help, with
      // new values.
      if (preset) {
        reason = ECDSA_R_NEED_NEW_SETUP_VALUES;
        ok = false;
        break;
      }
      if (attempt >= 32) {
        ok = false;
        break;
      }
    }
    // Wiped while the frame still holds the numbers, before they go back to the context.
    for (BIGNUM* t : {m, dr, b, bm, binv}) {
      if (t != nullptr) BN_wipe(t);
    }
  }
  BN_free_wiped(kinv);
  BN_free(r);
  BN_CTX_free(ctx);
  if (!ok) {
    KV_ERR(ERR_LIB_ECDSA, f, reason);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}
