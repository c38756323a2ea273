// The private exponentiation by the Chinese remainder theorem, with the result checked by
// re-encryption: a fault in one half would otherwise hand out a signature from which n
// can be factored (Boneh, DeMillo and Lipton, 1997).
#include "crypto/rsa/builtin.h"
#include "crypto/rsa/internal.h"

// The primes, the exponents, the input and the intermediate products are used through
// constant-time views whatever the key's flags say, so the reductions and exponentiations
// take their branch-free paths, and the recombination subtracts without a test of the
// sign. r must not be the input.
// Side channels: leaks the sizes of the parts and whether the check found a fault; the
// additions and products leak what the number layer's do (their lengths).
int kv::rsa::builtin_crt_mod_exp(BIGNUM* r, const BIGNUM* input, RSA* rsa, BN_CTX* ctx) {
  if (rsa->n == nullptr || rsa->p == nullptr || rsa->q == nullptr || rsa->dmp1 == nullptr ||
      rsa->dmq1 == nullptr || rsa->iqmp == nullptr) {
    KV_RSA_ERR(RSA_F_RSA_QUB_MOD_EXP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  BnFrame frame(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* vrfy = BN_CTX_get(ctx);
  if (vrfy == nullptr) return 0;
  const BIGNUM p = BN_consttime_view(rsa->p);
  const BIGNUM q = BN_consttime_view(rsa->q);
  const BIGNUM dmp1 = BN_consttime_view(rsa->dmp1);
  const BIGNUM dmq1 = BN_consttime_view(rsa->dmq1);
  const BIGNUM in = BN_consttime_view(input);
  BN_MONT_CONTEXT* mont_p = nullptr;
  BN_MONT_CONTEXT* mont_q = nullptr;
  BN_MONT_CONTEXT* mont_n = nullptr;
  if (mont_for(&mont_p, &rsa->mont_p, RSA_FLAG_CACHE_PRIVATE, rsa, &p, ctx, RSA_F_RSA_QUB_MOD_EXP) == 0 ||
      mont_for(&mont_q, &rsa->mont_q, RSA_FLAG_CACHE_PRIVATE, rsa, &q, ctx, RSA_F_RSA_QUB_MOD_EXP) == 0 ||
      mont_for(&mont_n, &rsa->mont_n, RSA_FLAG_CACHE_PUBLIC, rsa, rsa->n, ctx, RSA_F_RSA_QUB_MOD_EXP) == 0) {
    return 0;
  }
  const BN_MOD_EXP_FN exp = rsa->meth->bn_mod_exp;
  // m1 = I^dmq1 mod q, r = I^dmp1 mod p.
  if (BN_mod(r1, &in, &q, ctx) == 0 || exp(m1, r1, &dmq1, &q, ctx, mont_q) == 0) return 0;
  if (BN_mod(r1, &in, &p, ctx) == 0 || exp(r, r1, &dmp1, &p, ctx, mont_p) == 0) return 0;
  // r = ((r - m1) iqmp mod p) q + m1. Adding p before subtracting m1 mod p keeps the
  // difference positive, so no branch looks at its sign.
  {
    const BIGNUM m1_view = BN_consttime_view(m1);
    if (BN_mod(vrfy, &m1_view, &p, ctx) == 0 || BN_add(r, r, &p) == 0 || BN_sub(r, r, vrfy) == 0) return 0;
  }
  if (BN_mul(r1, r, rsa->iqmp, ctx) == 0) return 0;
  {
    const BIGNUM r1_view = BN_consttime_view(r1);
    if (BN_mod(r, &r1_view, &p, ctx) == 0) return 0;
  }
  if (BN_mul(r1, r, rsa->q, ctx) == 0 || BN_add(r, r1, m1) == 0) return 0;

  if (rsa->e == nullptr) return 1;
  if (exp(vrfy, r, rsa->e, rsa->n, ctx, mont_n) == 0 || BN_sub(vrfy, vrfy, input) == 0 ||
      BN_mod_nonneg(vrfy, vrfy, rsa->n, ctx) == 0) {
    return 0;
  }
  if (BN_is_zero(vrfy)) return 1;
  // A fault: the direct exponentiation gives the right answer, or nothing when d is
  // not known.
  if (rsa->d == nullptr) {
    KV_RSA_ERR(RSA_F_RSA_QUB_MOD_EXP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const BIGNUM d = BN_consttime_view(rsa->d);
  return exp(r, input, &d, rsa->n, ctx, mont_n);
}
