/* Kestrav: the digest of a value's DER encoding. */
#ifndef KESTRAV_ASN1_H
#define KESTRAV_ASN1_H

#include <kestrav/evp.h>
#include <kestrav/export.h>

KESTRAV_BEGIN_DECLS

/* An encoder of the old style: returns the length of value's DER encoding and, when
 * cursor is not null, writes the encoding at *cursor and advances it. */
typedef int (*ASN1_ENCODE_FN)(void* value, unsigned char** cursor);

/* Encodes value with encode and digests the encoding with digest into out, setting
 * *out_length (when not null) to the digest's size (out has room for it: 20 bytes for
 * EVP_sha1). The encoder is called twice, first without a cursor for the length, then
 * with one. 1 on success; 0 with "passed a null parameter" for a null encoder, digest or
 * out, "nested asn1 error" when the encoder answers a length below 1 or writes another
 * length than it announced, "malloc failure". value is only handed to the encoder. */
KESTRAV_API int ASN1_digest(ASN1_ENCODE_FN encode, const EVP_MD* digest, void* value, unsigned char* out,
                            unsigned int* out_length);

KESTRAV_END_DECLS

#endif
