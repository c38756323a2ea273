// Certificate revocation lists: the signed list of revoked serial numbers an issuer
// publishes, as items of the template codec, reference counted under lock 6.
#pragma once

#include "crypto/asn1/algor.h"
#include "crypto/asn1/item.h"
#include "crypto/x509/x509.h"

struct PTR_STACK;
struct EVP_PKEY;

struct X509_REVOKED {
  ASN1_INTEGER* serialNumber;
  ASN1_TIME* revocationDate;
  PTR_STACK* extensions;  // of X509_EXTENSION
};

// The signed body. It keeps the encoding it was received in, so the signature is checked
// over exactly the octets the issuer signed. The entries are kept sorted by serial number
// once decoded (see crl.cpp), so a search never has to sort them while others read.
struct X509_CRL_INFO {
  ASN1_INTEGER* version;
  X509_ALGOR* sig_alg;
  X509_NAME* issuer;
  ASN1_TIME* lastUpdate;
  ASN1_TIME* nextUpdate;
  PTR_STACK* revoked;     // of X509_REVOKED
  PTR_STACK* extensions;  // of X509_EXTENSION
  ASN1_ENCODING encoding;
};

struct X509_CRL {
  X509_CRL_INFO* crl;
  X509_ALGOR* sig_alg;
  ASN1_BIT_STRING* signature;
  int references;
};

extern const ASN1_ITEM X509_REVOKED_ITEM;
extern const ASN1_ITEM X509_CRL_INFO_ITEM;
extern const ASN1_ITEM X509_CRL_ITEM;

KV_ASN1_DECLARE_FUNCTIONS(X509_REVOKED, X509_REVOKED);
KV_ASN1_DECLARE_FUNCTIONS(X509_CRL_INFO, X509_CRL_INFO);
KV_ASN1_DECLARE_FUNCTIONS(X509_CRL, X509_CRL);

X509_CRL* d2i_X509_CRL_bio(BIO* channel, X509_CRL** crl);
// One more holder of the list (X509_CRL_free releases it); the new count.
int X509_CRL_up_ref(X509_CRL* crl);
// 1 valid, 0 invalid, -1 error.
int X509_CRL_verify(X509_CRL* crl, EVP_PKEY* key);
// The entry for that serial number, or null. The entries are sorted (under lock 6 for
// writing) if they are not yet, so the search is a binary search.
X509_REVOKED* X509_CRL_find_revoked(X509_CRL* crl, const ASN1_INTEGER* serial);
