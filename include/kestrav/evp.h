/* Kestrav: message digests the host can name. */
#ifndef KESTRAV_EVP_H
#define KESTRAV_EVP_H

#include <kestrav/export.h>

KESTRAV_BEGIN_DECLS

/* A constant digest descriptor; the host only passes it on (to X509_digest). */
typedef struct EVP_MD EVP_MD;

/* The SHA-1 descriptor (FIPS 180-2), for X509_digest and ASN1_digest, whose output is 20
 * bytes; never null, nothing to release, pushes no error. */
KESTRAV_API const EVP_MD* EVP_sha1(void);

KESTRAV_END_DECLS

#endif
