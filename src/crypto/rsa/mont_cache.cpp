// The key's cached Montgomery contexts.
#include "crypto/crypto.h"
#include "crypto/rsa/internal.h"

// Returns 1 with *out null when the key's flag turns caching off, so a null context is not a
// failure; only 0 is.
int kv::rsa::mont_for(BN_MONT_CONTEXT** out, BN_MONT_CONTEXT** slot, int cache_flag, const RSA* rsa,
                      const BIGNUM* modulus, BN_CTX* ctx, int function) {
  *out = nullptr;
  if ((rsa->flags & cache_flag) == 0) return 1;
  *out = BN_MONT_CONTEXT_set_locked(slot, CRYPTO_LOCK_RSA, modulus, ctx);
  if (*out != nullptr) return 1;
  KV_RSA_ERR(function, ERR_R_BN_LIB);
  return 0;
}
