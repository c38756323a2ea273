/* Kestrav: a certificate's names and its fingerprint, as a host shows them. */
#ifndef KESTRAV_X509_H
#define KESTRAV_X509_H

#include <kestrav/evp.h>
#include <kestrav/export.h>

/* <wincrypt.h>, which <windows.h> brings in, defines X509_NAME as a constant of its own;
 * here it is the name type, so a host includes <windows.h> first and loses that constant
 * (a host that needs it includes <wincrypt.h> in a file of its own). */
#if defined(_WIN32) && defined(X509_NAME)
#undef X509_NAME
#endif

KESTRAV_BEGIN_DECLS

typedef struct X509 X509;
typedef struct X509_NAME X509_NAME;

/* Releases one reference to the certificate (the last frees it), such as the one
 * SSL_get_peer_certificate handed over. Null is accepted; pushes no error. */
KESTRAV_API void X509_free(X509* certificate);

/* The subject and the issuer name inside the certificate (not copies: they live as long
 * as the certificate, and the caller releases nothing). Null, with "passed a null
 * parameter" queued, for a null certificate. */
KESTRAV_API X509_NAME* X509_get_subject_name(const X509* certificate);
KESTRAV_API X509_NAME* X509_get_issuer_name(const X509* certificate);

/* The one-line text of a name, "/C=US/O=Example Org/CN=...", octets below 0x20 or above
 * 0x7E written as \xHH. With a buffer, at most size - 1 characters are written and the
 * text stops before the first entry that does not fit whole; a size below 1 writes
 * nothing and returns null. Without a buffer the text is allocated and the caller
 * releases it with CRYPTO_free (null with "malloc failure" when no memory is left). A null
 * name gives "NO X509_NAME". Entries are written with their short names ("C", "O", "OU",
 * "CN", "emailAddress"), or as the dotted number of an attribute without one. */
KESTRAV_API char* X509_NAME_oneline(const X509_NAME* name, char* buffer, int size);

/* The digest of the certificate's encoding, as it was received, into out (room for the
 * digest's size: 20 bytes for EVP_sha1), setting *out_length when it is not null: the
 * certificate's fingerprint, as other tools show it. 1 on success; 0 with "passed a null
 * parameter" for a null certificate, digest or out. */
KESTRAV_API int X509_digest(const X509* certificate, const EVP_MD* digest, unsigned char* out,
                            unsigned int* out_length);

/* The text of a verification result code, as SSL_get_verify_result gives it: "ok" for 0,
 * "certificate has expired" for 10, "unknown result code" for a number that names none (the
 * host guide lists them all). A constant string that the caller does not release, never
 * null; pushes no error. */
KESTRAV_API const char* X509_verify_cert_error_string(long code);

KESTRAV_END_DECLS

#endif
