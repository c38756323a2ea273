// ECDSA verification: w = s^-1, u1 = m w, u2 = r w (mod n), and the signature holds when
// x(u1 G + u2 Q) mod n = r. Everything here is public, so the multiplication takes the
// windowed-NAF path.
#include "crypto/crypto.h"
#include "crypto/ecdsa/internal.h"
#include "crypto/err/err.h"

namespace {

// 0 < v < n.
bool in_range(const BIGNUM* v, const BIGNUM* n) {
  return !BN_is_zero(v) && !BN_is_negative(v) && BN_ucmp(v, n) < 0;
}

}  // namespace

int ecdsa_builtin_do_verify(const unsigned char* dgst, int dlen, const ECDSA_SIG* sig, EC_KEY* eckey) {
  constexpr int f = ECDSA_F_ECDSA_DO_VERIFY;
  if (eckey == nullptr || eckey->group == nullptr || eckey->pub_key == nullptr || sig == nullptr ||
      sig->r == nullptr || sig->s == nullptr || dgst == nullptr || dlen < 0) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_MISSING_PARAMETERS);
    return -1;
  }
  const EC_GROUP* group = eckey->group;
  const BIGNUM* order = &group->order;
  if (BN_is_zero(order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_MISSING_PARAMETERS);
    return -1;
  }
  if (8 * static_cast<long>(dlen) > BN_num_bits(order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (!in_range(sig->r, order) || !in_range(sig->s, order)) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  BN_CTX* ctx = BN_CTX_new();
  EC_POINT* point = EC_POINT_new(group);
  if (ctx == nullptr || point == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, f, ERR_R_MALLOC_FAILURE);
    BN_CTX_free(ctx);
    EC_POINT_free(point);
    return -1;
  }
  int result = -1;
  int reason = ERR_R_BN_LIB;
  {
    BnFrame frame(ctx);
    BIGNUM* w = BN_CTX_get(ctx);
    BIGNUM* u1 = BN_CTX_get(ctx);
    BIGNUM* u2 = BN_CTX_get(ctx);
    BIGNUM* x = BN_CTX_get(ctx);
    if (x != nullptr && BN_mod_inverse(w, sig->s, order, ctx) != nullptr &&
        BN_bin2bn(dgst, dlen, u1) != nullptr && BN_mod_mul(u1, u1, w, order, ctx) == 1 &&
        BN_mod_mul(u2, sig->r, w, order, ctx) == 1) {
      // The key's point is checked before it is used: a key read from outside may lie
      // off the curve.
      if (EC_POINT_is_on_curve(group, eckey->pub_key, ctx) != 1) {
        reason = ECDSA_R_ERR_EC_LIB;
      } else if (EC_POINT_mul(group, point, u1, eckey->pub_key, u2, ctx) == 0) {
        reason = ECDSA_R_ERR_EC_LIB;
      } else if (EC_POINT_is_at_infinity(group, point)) {
        result = 0;
      } else if (ecdsa_affine_x(group, point, x, ctx) == 0) {
        reason = ECDSA_R_ERR_EC_LIB;
      } else if (BN_mod_nonneg(x, x, order, ctx) == 1) {
        result = BN_ucmp(x, sig->r) == 0 ? 1 : 0;
      }
    }
  }
  if (result == 0) {
    KV_ERR(ERR_LIB_ECDSA, f, ECDSA_R_BAD_SIGNATURE);
  } else if (result < 0) {
    KV_ERR(ERR_LIB_ECDSA, f, reason);
  }
  EC_POINT_free(point);
  BN_CTX_free(ctx);
  return result;
}
