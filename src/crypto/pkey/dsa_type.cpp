// The DSA family of the container: the DSA-with-SHA-1 digest signs and verifies through
// it.
#include <climits>

#include "crypto/dsa/dsa.h"
#include "crypto/pkey/internal.h"

namespace {

const DSA* dsa_of(const void* record) { return static_cast<const DSA*>(record); }

// Lengths beyond an int are no digest or signature of DSA's: refused as DSA_verify
// refuses a bad encoding.
int dsa_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sig, unsigned int* siglen,
             void* key) {
  if (m_len > INT_MAX) m_len = INT_MAX;
  return DSA_sign(type, m, static_cast<int>(m_len), sig, siglen, static_cast<DSA*>(key));
}

int dsa_verify(int type, const unsigned char* m, unsigned int m_len, const unsigned char* sig,
               unsigned int siglen, void* key) {
  if (m_len > INT_MAX) m_len = INT_MAX;
  if (siglen > INT_MAX) siglen = INT_MAX;
  return DSA_verify(type, m, static_cast<int>(m_len), sig, static_cast<int>(siglen), static_cast<DSA*>(key));
}

}  // namespace

constexpr kv::pkey::KeyTypeOps kv::pkey::kDsaOps = {
    .type = EVP_PKEY_DSA,
    .free = [](void* record) { DSA_free(static_cast<DSA*>(record)); },
    .up_ref = [](void* record) { return DSA_up_ref(static_cast<DSA*>(record)); },
    .size = [](const void* record) { return DSA_size(dsa_of(record)); },
    .bits = [](const void* record) { return DSA_bits(dsa_of(record)); },
    .missing_parameters = [](const void* record) { return DSA_missing_parameters(dsa_of(record)); },
    .copy_parameters =
        [](void* to, const void* from) { return DSA_copy_parameters(static_cast<DSA*>(to), dsa_of(from)); },
    .cmp_parameters = [](const void* a, const void* b) { return DSA_cmp_parameters(dsa_of(a), dsa_of(b)); },
    .cmp = [](const void* a, const void* b) { return DSA_cmp_public(dsa_of(a), dsa_of(b)); },
    .sign = dsa_sign,
    .verify = dsa_verify,
};
