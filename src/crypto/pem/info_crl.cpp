// Revocation lists in mixed files. No revocation-list item exists yet, so a list's block is
// kept in its info record as the DER it arrived in (crl_data, crl_length) and crl stays
// null. When the item lands, these two functions decode into info->crl and release it;
// nothing else in the module needs to change.
#include "crypto/pem/internal.h"

int pem_crl_take(X509_INFO* info, unsigned char* data, long length) {
  info->crl_data = data;
  info->crl_length = length;
  return 1;
}

void pem_crl_release(X509_INFO* info) {
  CRYPTO_free(info->crl_data);
  info->crl_data = nullptr;
  info->crl_length = 0;
  info->crl = nullptr;
}
