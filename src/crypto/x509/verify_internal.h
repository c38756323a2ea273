// The built-in steps of chain verification, one a file, and the helpers they share.
#pragma once

#include "crypto/x509/store.h"

// The reference time of every time check: the settings' check time when asked for, else
// now.
ASN1_TIME_VALUE verify_reference_time(const X509_STORE_CTX* context);

// Reports a problem: sets error, the depth and the certificate, and returns the
// callback's answer (0 stops the verification).
int verify_report(X509_STORE_CTX* context, int error, int depth, X509* certificate);

int verify_check_issued(X509_STORE_CTX* context, X509* certificate, X509* candidate);
int verify_check_chain(X509_STORE_CTX* context);
int verify_check_trust(X509_STORE_CTX* context);
int verify_check_revocation(X509_STORE_CTX* context);
int verify_get_crl(X509_STORE_CTX* context, X509_CRL** crl, X509* certificate);
int verify_check_crl(X509_STORE_CTX* context, X509_CRL* crl);
int verify_cert_crl(X509_STORE_CTX* context, X509_CRL* crl, X509* certificate);
int verify_signatures(X509_STORE_CTX* context);
int verify_check_policy(X509_STORE_CTX* context);
int verify_default_callback(int ok, X509_STORE_CTX* context);

// Whether a certificate issued itself, by the context's issued-by check.
inline bool verify_self_issued(X509_STORE_CTX* context, X509* x) {
  return context->check_issued(context, x, x) != 0;
}
