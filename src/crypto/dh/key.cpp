// The built-in DH method: key generation, the shared secret and the exponentiation both
// use. The private value is only ever exponentiated through a constant-time view, so the
// time of either operation depends on the sizes of p and of the private value, not on its
// bits; nothing else branches on it.
#include "crypto/crypto.h"
#include "crypto/dh/dh.h"
#include "crypto/err/err.h"

namespace {

// The Montgomery context cached in the record, made on first use under the DH lock.
BN_MONT_CONTEXT* cached_mont(DH* dh, BN_CTX* ctx) {
  if ((dh->flags & DH_FLAG_CACHE_MONT_P) == 0) return nullptr;
  return BN_MONT_CONTEXT_set_locked(&dh->mont_p, CRYPTO_LOCK_DH, dh->p, ctx);
}

int builtin_mod_exp(const DH*, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CONTEXT* mont) {
  // The one-word path is never taken: it is for public exponents only, and every
  // exponent here is a private value.
  return BN_mod_exp_mont(r, a, p, m, ctx, mont);
}

// The pool of one operation, freed on every way out.
struct CtxGuard {
  BN_CTX* ctx = BN_CTX_new();
  ~CtxGuard() { BN_CTX_free(ctx); }
};

int generate_key(DH* dh) {
  if (dh->p == nullptr || dh->g == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_GENERATE_KEY, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The client makes a key on whatever group the server sends: the same bound as the
  // agreement keeps a hostile prime from holding the processor.
  if (BN_num_bits(dh->p) > DH_MAX_MODULUS_BITS) {
    KV_ERR(ERR_LIB_DH, DH_F_GENERATE_KEY, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  CtxGuard pool;
  BIGNUM* priv_key = dh->priv_key;
  BIGNUM* pub_key = dh->pub_key;
  const bool generate = priv_key == nullptr;
  bool ok = false;
  if (pool.ctx != nullptr) {
    if (priv_key == nullptr) priv_key = BN_new();
    if (pub_key == nullptr) pub_key = BN_new();
  }
  if (priv_key != nullptr && pub_key != nullptr) {
    BN_MONT_CONTEXT* mont = cached_mont(dh, pool.ctx);
    if ((dh->flags & DH_FLAG_CACHE_MONT_P) == 0 || mont != nullptr) {
      const long bits = dh->length != 0 ? dh->length : BN_num_bits(dh->p) - 1;
      if (!generate ||
          (bits > 0 && bits <= DH_MAX_MODULUS_BITS && BN_rand(priv_key, static_cast<int>(bits), 0, 0) == 1)) {
        BIGNUM exponent = BN_consttime_view(priv_key);
        ok = dh->meth->bn_mod_exp(dh, pub_key, dh->g, &exponent, dh->p, pool.ctx, mont) == 1;
      }
    }
  }
  if (!ok) {
    KV_ERR(ERR_LIB_DH, DH_F_GENERATE_KEY, ERR_R_BN_LIB);
    if (priv_key != dh->priv_key) BN_free_wiped(priv_key);
    if (pub_key != dh->pub_key) BN_free(pub_key);
    return 0;
  }
  dh->priv_key = priv_key;
  dh->pub_key = pub_key;
  return 1;
}

int compute_key(unsigned char* key, const BIGNUM* pub, DH* dh) {
  if (dh->p == nullptr || pub == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (BN_num_bits(dh->p) > DH_MAX_MODULUS_BITS) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_MODULUS_TOO_LARGE);
    return -1;
  }
  CtxGuard pool;
  if (pool.ctx == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_BN_LIB);
    return -1;
  }
  BnFrame frame(pool.ctx);
  BIGNUM* secret = BN_CTX_get(pool.ctx);
  if (secret == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_BN_LIB);
    return -1;
  }
  if (dh->priv_key == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_NO_PRIVATE_VALUE);
    return -1;
  }
  BN_MONT_CONTEXT* mont = cached_mont(dh, pool.ctx);
  if ((dh->flags & DH_FLAG_CACHE_MONT_P) != 0 && mont == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_BN_LIB);
    return -1;
  }
  // A peer value of 0, 1 or p - 1 (or outside [0, p)) would pin the secret to a value
  // an attacker knows: only 1 < pub < p - 1 is taken.
  int codes = 0;
  if (DH_check_pub_key(dh, pub, &codes) == 0 || codes != 0) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_INVALID_PUBKEY);
    return -1;
  }
  BIGNUM exponent = BN_consttime_view(dh->priv_key);
  if (dh->meth->bn_mod_exp(dh, secret, pub, &exponent, dh->p, pool.ctx, mont) != 1) {
    KV_ERR(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_BN_LIB);
    return -1;
  }
  const int length = BN_bn2bin(secret, key);
  BN_wipe(secret);
  return length;
}

int builtin_init(DH* dh) {
  dh->flags |= DH_FLAG_CACHE_MONT_P;
  return 1;
}

int builtin_finish(DH* dh) {
  BN_MONT_CONTEXT_free(dh->mont_p);
  dh->mont_p = nullptr;
  return 1;
}

constexpr DH_METHOD kBuiltinMethod = {
    .name = "Kestrav DH Method",
    .generate_key = generate_key,
    .compute_key = compute_key,
    .bn_mod_exp = builtin_mod_exp,
    .init = builtin_init,
    .finish = builtin_finish,
    .flags = 0,
    .app_data = nullptr,
    .generate_params = nullptr,
};

}  // namespace

const DH_METHOD* DH_builtin_method() { return &kBuiltinMethod; }
