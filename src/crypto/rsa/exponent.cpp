// The private exponentiation that both private operations share.
#include "crypto/rsa/internal.h"

namespace {

bool has_crt_parts(const RSA* rsa) {
  return rsa->p != nullptr && rsa->q != nullptr && rsa->dmp1 != nullptr && rsa->dmq1 != nullptr &&
         rsa->iqmp != nullptr;
}

}  // namespace

bool kv::rsa::has_private_parts(const RSA* rsa) {
  if (rsa->n == nullptr) return false;
  if ((rsa->flags & RSA_FLAG_EXT_PKEY) != 0) return has_crt_parts(rsa);
  return rsa->d != nullptr || has_crt_parts(rsa);
}

// d is always used through a constant-time view, whatever the key's flags say, so the
// exponentiation takes its fixed-window path.
// Side channels: constant time but for d's length; which path runs depends on the key's
// parts, not their values.
int kv::rsa::private_exponent(BIGNUM* r, const BIGNUM* f, RSA* rsa, BN_CTX* ctx, int function) {
  if ((rsa->flags & RSA_FLAG_EXT_PKEY) != 0 || has_crt_parts(rsa))
    return rsa->meth->rsa_mod_exp(r, f, rsa, ctx);
  BN_MONT_CONTEXT* mont = nullptr;
  if (mont_for(&mont, &rsa->mont_n, RSA_FLAG_CACHE_PUBLIC, rsa, rsa->n, ctx, function) == 0) return 0;
  const BIGNUM d = BN_consttime_view(rsa->d);
  return rsa->meth->bn_mod_exp(r, f, &d, rsa->n, ctx, mont);
}
