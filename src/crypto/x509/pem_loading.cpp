// PEM files for the store: until the PEM reader joins, a PEM file is refused.
#include "crypto/err/err.h"
#include "crypto/x509/rehash_pem.h"
#include "crypto/x509/store_internal.h"

int store_load_pem(X509_STORE_LOOKUP*, BIO*, int, bool, int function, int) {
  KV_ERR(ERR_LIB_X509, function, X509_R_BAD_X509_FILETYPE);
  return 0;
}

int X509_load_cert_crl_file(X509_STORE_LOOKUP* lookup, const char* file, int type) {
  if (type != FILETYPE_PEM) return X509_load_cert_file(lookup, file, type);
  KV_ERR(ERR_LIB_X509, X509_F_X509_LOAD_CERT_CRL_FILE, X509_R_BAD_X509_FILETYPE);
  return 0;
}

bool rehash_read_pem(const unsigned char*, std::size_t, X509**, X509_CRL**) { return false; }
