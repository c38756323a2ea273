// The limits on public keys. A client meets keys chosen by whoever sent the certificate
// or the key exchange; these bound what a public operation can cost.
#include "crypto/rsa/internal.h"

int kv::rsa::check_public_key(const RSA* rsa, int function) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    KV_RSA_ERR(function, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int bits = BN_num_bits(rsa->n);
  if (bits > RSA_MAX_MODULUS_BITS) {
    KV_RSA_ERR(function, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (BN_ucmp(rsa->n, rsa->e) <= 0) {
    KV_RSA_ERR(function, RSA_R_BAD_E_VALUE);
    return 0;
  }
  if (bits > RSA_SMALL_MODULUS_BITS && BN_num_bits(rsa->e) > RSA_MAX_PUBEXP_BITS) {
    KV_RSA_ERR(function, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}
