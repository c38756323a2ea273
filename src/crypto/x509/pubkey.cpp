// The public-key field: the subject's key as the certificate carries it, and the key
// container made from it on first use.
#include "crypto/x509/x509.h"
#include "crypto/x509/x509_internal.h"

int x509_pubkey_callback(int, ASN1_VALUE**, const ASN1_ITEM*) { return 1; }
