// Parameter copy-down: a DSA key may leave its domain parameters to its issuer's, so the
// parameters of the first key up the chain that has them go into every key below it.
#include "crypto/err/err.h"
#include "crypto/pkey/pkey.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/store.h"

int X509_get_pubkey_parameters(EVP_PKEY* key, PTR_STACK* chain) {
  if (key != nullptr && EVP_PKEY_missing_parameters(key) == 0) return 1;
  const int count = PTR_STACK_count(chain);
  EVP_PKEY* with_parameters = nullptr;
  int at = 0;
  for (; at < count; ++at) {
    EVP_PKEY* k = X509_get_pubkey(static_cast<X509*>(PTR_STACK_value(chain, at)));
    if (k == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_GET_PUBKEY_PARAMETERS, X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
      return 0;
    }
    if (EVP_PKEY_missing_parameters(k) == 0) {
      with_parameters = k;
      break;
    }
    EVP_PKEY_free(k);
  }
  if (with_parameters == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_GET_PUBKEY_PARAMETERS, X509_R_UNABLE_TO_FIND_PARAMETERS_IN_CHAIN);
    return 0;
  }
  int result = 1;
  for (int i = at - 1; i >= 0; --i) {
    EVP_PKEY* k = X509_get_pubkey(static_cast<X509*>(PTR_STACK_value(chain, i)));
    if (k == nullptr || EVP_PKEY_copy_parameters(k, with_parameters) == 0) result = 0;
    EVP_PKEY_free(k);
  }
  if (key != nullptr && EVP_PKEY_copy_parameters(key, with_parameters) == 0) result = 0;
  EVP_PKEY_free(with_parameters);
  return result;
}
