// The EC family of the container: the ECDSA digest signs and verifies through it.
#include <climits>

#include "crypto/ec/ec.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "crypto/pkey/internal.h"

namespace {

const EC_KEY* ec_of(const void* record) { return static_cast<const EC_KEY*>(record); }

// Lengths beyond an int are no digest or signature of ECDSA's: refused as ECDSA_verify
// refuses a bad encoding.
int ec_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sig, unsigned int* siglen,
            void* key) {
  if (m_len > INT_MAX) m_len = INT_MAX;
  return ECDSA_sign(type, m, static_cast<int>(m_len), sig, siglen, static_cast<EC_KEY*>(key));
}

int ec_verify(int type, const unsigned char* m, unsigned int m_len, const unsigned char* sig,
              unsigned int siglen, void* key) {
  if (m_len > INT_MAX) m_len = INT_MAX;
  if (siglen > INT_MAX) siglen = INT_MAX;
  return ECDSA_verify(type, m, static_cast<int>(m_len), sig, static_cast<int>(siglen),
                      static_cast<EC_KEY*>(key));
}

// The order's bits; when it cannot be read, the queue is cleared and 0 returned.
int ec_bits(const void* record) {
  const int bits = EC_KEY_bits(ec_of(record));
  if (bits == 0) ERR_clear_queue();
  return bits;
}

}  // namespace

constexpr kv::pkey::KeyTypeOps kv::pkey::kEcOps = {
    .type = EVP_PKEY_EC,
    .free = [](void* record) { EC_KEY_free(static_cast<EC_KEY*>(record)); },
    .up_ref = [](void* record) { return EC_KEY_up_ref(static_cast<EC_KEY*>(record)); },
    .size = [](const void* record) { return ECDSA_size(ec_of(record)); },
    .bits = ec_bits,
    .missing_parameters = [](const void* record) { return EC_KEY_missing_parameters(ec_of(record)); },
    .copy_parameters =
        [](void* to, const void* from) {
          return EC_KEY_copy_parameters(static_cast<EC_KEY*>(to), ec_of(from));
        },
    .cmp_parameters = [](const void* a, const void* b) { return EC_KEY_cmp_parameters(ec_of(a), ec_of(b)); },
    .cmp = [](const void* a, const void* b) { return EC_KEY_cmp_public(ec_of(a), ec_of(b)); },
    .sign = ec_sign,
    .verify = ec_verify,
};
