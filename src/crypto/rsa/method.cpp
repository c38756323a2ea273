// The built-in method and the four operations that go through a key's method.
#include "crypto/crypto.h"
#include "crypto/rsa/builtin.h"
#include "crypto/rsa/internal.h"

namespace {

int builtin_init(RSA* rsa) {
  rsa->flags |= RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_CACHE_PRIVATE;
  return 1;
}

int builtin_finish(RSA* rsa) {
  BN_MONT_CONTEXT_free(rsa->mont_n);
  BN_MONT_CONTEXT_free(rsa->mont_p);
  BN_MONT_CONTEXT_free(rsa->mont_q);
  rsa->mont_n = rsa->mont_p = rsa->mont_q = nullptr;
  return 1;
}

constexpr RSA_METHOD kBuiltinMethod = {
    .name = "Halvik's PKCS#1 RSA",
    .rsa_pub_enc = kv::rsa::builtin_public_encrypt,
    .rsa_pub_dec = kv::rsa::builtin_public_decrypt,
    .rsa_priv_enc = kv::rsa::builtin_private_encrypt,
    .rsa_priv_dec = kv::rsa::builtin_private_decrypt,
    .rsa_mod_exp = kv::rsa::builtin_crt_mod_exp,
    .bn_mod_exp = BN_mod_exp_mont,
    .init = builtin_init,
    .finish = builtin_finish,
    .flags = 0,
    .app_data = nullptr,
    .rsa_sign = nullptr,  // RSA_sign and RSA_verify do the work themselves
    .rsa_verify = nullptr,
    .rsa_keygen = nullptr,  // the library generates no RSA keys
};

// The four operations check what the methods would otherwise dereference, then call
// the key's method. A failure is reported under the built-in operation's name, the only
// method there is.
int dispatch(RSA_OPERATION_FN RSA_METHOD::*operation, int function, int flen, const unsigned char* from,
             unsigned char* to, RSA* rsa, int padding) {
  if (rsa == nullptr || to == nullptr || flen < 0 || (from == nullptr && flen > 0)) {
    KV_RSA_ERR(function, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  return (rsa->meth->*operation)(flen, from, to, rsa, padding);
}

}  // namespace

const RSA_METHOD* RSA_PKCS1_builtin() { return &kBuiltinMethod; }
const RSA_METHOD* RSA_get_default_method() { return &kBuiltinMethod; }

int RSA_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return dispatch(&RSA_METHOD::rsa_pub_enc, RSA_F_RSA_QUB_PUBLIC_ENCRYPT, flen, from, to, rsa, padding);
}

int RSA_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return dispatch(&RSA_METHOD::rsa_priv_enc, RSA_F_RSA_QUB_PRIVATE_ENCRYPT, flen, from, to, rsa, padding);
}

int RSA_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return dispatch(&RSA_METHOD::rsa_pub_dec, RSA_F_RSA_QUB_PUBLIC_DECRYPT, flen, from, to, rsa, padding);
}

int RSA_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return dispatch(&RSA_METHOD::rsa_priv_dec, RSA_F_RSA_QUB_PRIVATE_DECRYPT, flen, from, to, rsa, padding);
}
