// DSA verification: w = s^-1, u1 = m w, u2 = r w (mod q), and the signature holds when
// (g^u1 y^u2 mod p) mod q = r. Everything here is public.
#include "crypto/crypto.h"
#include "crypto/dsa/internal.h"
#include "crypto/err/err.h"

namespace {

// 0 < v < q.
bool in_range(const BIGNUM* v, const BIGNUM* q) {
  return !BN_is_zero(v) && !BN_is_negative(v) && BN_ucmp(v, q) < 0;
}

}  // namespace

int dsa_builtin_do_verify(const unsigned char* dgst, int dlen, const DSA_SIG* sig, DSA* dsa) {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_MISSING_PARAMETERS);
    return -1;
  }
  if (dsa->pub_key == nullptr || sig == nullptr || sig->r == nullptr || sig->s == nullptr ||
      dgst == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (BN_num_bits(dsa->q) != 160) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_BAD_Q_VALUE);
    return -1;
  }
  if (BN_num_bits(dsa->p) > DSA_MAX_MODULUS_BITS) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_MODULUS_TOO_LARGE);
    return -1;
  }
  // A longer digest is refused as signing refuses it, rather than read as a number
  // above q.
  if (dlen < 0 || dlen > BN_num_bytes(dsa->q) || dlen > static_cast<int>(DSA_MAX_DIGEST_BYTES)) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return -1;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_BN_LIB);
    return -1;
  }
  int result = 0;
  {
    BnFrame frame(ctx);
    BIGNUM* w = BN_CTX_get(ctx);
    BIGNUM* u1 = BN_CTX_get(ctx);
    BIGNUM* u2 = BN_CTX_get(ctx);
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) {
      result = -1;
    } else if (in_range(sig->r, dsa->q) && in_range(sig->s, dsa->q)) {
      bool mont_failed = false;
      result = -1;
      if (BN_mod_inverse(w, sig->s, dsa->q, ctx) != nullptr && BN_bin2bn(dgst, dlen, u1) != nullptr &&
          BN_mod_mul(u1, u1, w, dsa->q, ctx) == 1 && BN_mod_mul(u2, sig->r, w, dsa->q, ctx) == 1) {
        BN_MONT_CONTEXT* mont = dsa_cached_mont(dsa, ctx, &mont_failed);
        if (!mont_failed &&
            (dsa->meth->dsa_mod_exp != nullptr
                 ? dsa->meth->dsa_mod_exp(dsa, t, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx, mont)
                 : BN_mod_exp2_mont(t, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx, mont)) == 1 &&
            BN_mod_nonneg(t, t, dsa->q, ctx) == 1) {
          result = BN_ucmp(t, sig->r) == 0 ? 1 : 0;
        }
      }
    }
  }
  if (result != 1) KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_BN_LIB);
  BN_CTX_free(ctx);
  return result;
}
