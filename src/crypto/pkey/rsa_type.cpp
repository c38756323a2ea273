// The RSA family of the container.
#include "crypto/pkey/internal.h"
#include "crypto/rsa/rsa.h"

namespace {

// Fills the RSA entry of the family table, casting the untyped record back to RSA for each
// routine. Size, signing and verification go straight to the RSA module, while bits and comparison
// read the modulus and exponent here.
const RSA* rsa_of(const void* record) { return static_cast<const RSA*>(record); }

int rsa_bits(const void* record) {
  // A record whose modulus is not yet set reports 0 bits.
  const RSA* rsa = rsa_of(record);
  return rsa->n != nullptr ? BN_num_bits(rsa->n) : 0;
}

int rsa_cmp(const void* a, const void* b) {
  const RSA* x = rsa_of(a);
  const RSA* y = rsa_of(b);
  // Tested before the comparison, which needs all four numbers; an incomplete key gives -2, cannot
  // tell, rather than 0, different.
  if (x->n == nullptr || y->n == nullptr || x->e == nullptr || y->e == nullptr) return -2;
  // BN_cmp gives 0 for equal numbers. Private parts are not looked at, so a private key matches
  // its public half.
  return BN_cmp(x->n, y->n) == 0 && BN_cmp(x->e, y->e) == 0 ? 1 : 0;
}

}  // namespace

constexpr kv::pkey::KeyTypeOps kv::pkey::kRsaOps = {
    .type = EVP_PKEY_RSA,
    .free = [](void* record) { RSA_free(static_cast<RSA*>(record)); },
    .up_ref = [](void* record) { return RSA_up_ref(static_cast<RSA*>(record)); },
    .size = [](const void* record) { return RSA_size(rsa_of(record)); },
    .bits = rsa_bits,
    .missing_parameters = nullptr,  // an RSA key has no parameters apart from itself
    .copy_parameters = nullptr,
    .cmp_parameters = nullptr,
    .cmp = rsa_cmp,
    .sign = [](int type, const unsigned char* m, unsigned int m_len, unsigned char* sig, unsigned int* siglen,
               void* key) { return RSA_sign(type, m, m_len, sig, siglen, static_cast<RSA*>(key)); },
    .verify = [](int type, const unsigned char* m, unsigned int m_len, const unsigned char* sig,
                 unsigned int siglen,
                 void* key) { return RSA_verify(type, m, m_len, sig, siglen, static_cast<RSA*>(key)); },
};
