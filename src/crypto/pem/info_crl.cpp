// Revocation lists in mixed files: a list's block is decoded into its info record's crl
// through the revocation-list item (crl_data and crl_length stay empty).
#include "crypto/pem/internal.h"
#include "crypto/x509/crl.h"

int pem_crl_take(X509_INFO* info, unsigned char* data, long length) {
  const unsigned char* cursor = data;
  X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, length);
  if (crl == nullptr) return 0;
  CRYPTO_free(data);
  info->crl = crl;
  return 1;
}

void pem_crl_release(X509_INFO* info) {
  X509_CRL_free(info->crl);
  CRYPTO_free(info->crl_data);
  info->crl_data = nullptr;
  info->crl_length = 0;
  info->crl = nullptr;
}
