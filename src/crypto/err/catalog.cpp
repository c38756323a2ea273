// The texts of error codes: the library names, the generic reasons, the system
// functions, and each library's function and reason tables. The tables are not const:
// registering a table ORs its library number into each code in place.
#include "crypto/err/internal.h"

#define KV_LIB(n, text) \
  { ERR_MAKE_CODE(n, 0, 0), text }
#define KV_FUNC(f, text) \
  { ERR_MAKE_CODE(0, f, 0), text }
#define KV_REASON(r, text) \
  { ERR_MAKE_CODE(0, 0, r), text }
#define KV_END \
  { 0, nullptr }

ERR_STRING_ENTRY kErrLibraryTexts[] = {
    KV_LIB(ERR_LIB_NONE, "unknown library"),
    KV_LIB(ERR_LIB_SYS, "system library"),
    KV_LIB(ERR_LIB_BN, "bignum routines"),
    KV_LIB(ERR_LIB_RSA, "rsa routines"),
    KV_LIB(ERR_LIB_DH, "Diffie-Hellman routines"),
    KV_LIB(ERR_LIB_EVP, "digital envelope routines"),
    KV_LIB(ERR_LIB_BUF, "memory buffer routines"),
    KV_LIB(ERR_LIB_OBJ, "object identifier routines"),
    KV_LIB(ERR_LIB_PEM, "PEM routines"),
    KV_LIB(ERR_LIB_DSA, "dsa routines"),
    KV_LIB(ERR_LIB_X509, "x509 certificate routines"),
    KV_LIB(ERR_LIB_ASN1, "asn1 encoding routines"),
    KV_LIB(ERR_LIB_CONF, "configuration file routines"),
    KV_LIB(ERR_LIB_CRYPTO, "common ostrel routines"),
    KV_LIB(ERR_LIB_EC, "elliptic curve routines"),
    KV_LIB(ERR_LIB_SSL, "SSL routines"),
    KV_LIB(ERR_LIB_BIO, "BIO routines"),
    KV_LIB(ERR_LIB_PKCS7, "PKCS7 routines"),
    KV_LIB(ERR_LIB_X509V3, "X509 V3 routines"),
    KV_LIB(ERR_LIB_PKCS12, "PKCS12 routines"),
    KV_LIB(ERR_LIB_RAND, "random number generator"),
    KV_LIB(ERR_LIB_DSO, "DSO support routines"),
    KV_LIB(ERR_LIB_ENGINE, "engine routines"),
    KV_LIB(ERR_LIB_OCSP, "OCSP routines"),
    KV_LIB(ERR_LIB_FIPS, "FIPS routines"),
    KV_LIB(ERR_LIB_CMS, "CMS routines"),
    KV_END,
};

ERR_STRING_ENTRY kErrGenericReasons[] = {
    KV_REASON(ERR_R_SYS_LIB, "system lib"),
    KV_REASON(ERR_R_BN_LIB, "BN lib"),
    KV_REASON(ERR_R_RSA_LIB, "RSA lib"),
    KV_REASON(ERR_R_DH_LIB, "DH lib"),
    KV_REASON(ERR_R_EVP_LIB, "EVP lib"),
    KV_REASON(ERR_R_BUF_LIB, "BUF lib"),
    KV_REASON(ERR_R_OBJ_LIB, "OBJ lib"),
    KV_REASON(ERR_R_PEM_LIB, "PEM lib"),
    KV_REASON(ERR_R_DSA_LIB, "DSA lib"),
    KV_REASON(ERR_R_X509_LIB, "X509 lib"),
    KV_REASON(ERR_R_ASN1_LIB, "ASN1 lib"),
    KV_REASON(ERR_R_CONF_LIB, "CONF lib"),
    KV_REASON(ERR_R_CRYPTO_LIB, "CRYPTO lib"),
    KV_REASON(ERR_R_EC_LIB, "EC lib"),
    KV_REASON(ERR_R_SSL_LIB, "SSL lib"),
    KV_REASON(ERR_R_BIO_LIB, "BIO lib"),
    KV_REASON(ERR_R_PKCS7_LIB, "PKCS7 lib"),
    KV_REASON(ERR_R_X509V3_LIB, "X509V3 lib"),
    KV_REASON(ERR_R_PKCS12_LIB, "PKCS12 lib"),
    KV_REASON(ERR_R_RAND_LIB, "RAND lib"),
    KV_REASON(ERR_R_DSO_LIB, "DSO lib"),
    KV_REASON(ERR_R_ENGINE_LIB, "ENGINE lib"),
    KV_REASON(ERR_R_OCSP_LIB, "OCSP lib"),
    KV_REASON(ERR_R_NESTED_ASN1_ERROR, "nested asn1 error"),
    KV_REASON(ERR_R_BAD_ASN1_OBJECT_HEADER, "bad asn1 object header"),
    KV_REASON(ERR_R_BAD_GET_ASN1_OBJECT_CALL, "bad get asn1 object call"),
    KV_REASON(ERR_R_EXPECTING_AN_ASN1_SEQUENCE, "expecting an asn1 sequence"),
    KV_REASON(ERR_R_ASN1_LENGTH_MISMATCH, "asn1 length mismatch"),
    KV_REASON(ERR_R_MISSING_ASN1_EOS, "missing asn1 eos"),
    KV_REASON(ERR_R_FATAL, "fatal"),
    KV_REASON(ERR_R_MALLOC_FAILURE, "malloc failure"),
    KV_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, "called a function you should not call"),
    KV_REASON(ERR_R_PASSED_NULL_PARAMETER, "passed a null parameter"),
    KV_REASON(ERR_R_INTERNAL_ERROR, "internal error"),
    KV_REASON(ERR_R_DISABLED, "called a function that was disabled at compile-time"),
    KV_END,
};

ERR_STRING_ENTRY kErrSystemFunctions[] = {
    KV_FUNC(SYS_F_FOPEN, "fopen"),
    KV_FUNC(SYS_F_CONNECT, "connect"),
    KV_FUNC(SYS_F_GETSERVBYNAME, "getservbyname"),
    KV_FUNC(SYS_F_SOCKET, "socket"),
    KV_FUNC(SYS_F_IOCTLSOCKET, "ioctlsocket"),
    KV_FUNC(SYS_F_BIND, "bind"),
    KV_FUNC(SYS_F_LISTEN, "listen"),
    KV_FUNC(SYS_F_ACCEPT, "accept"),
    KV_FUNC(SYS_F_WSASTARTUP, "WSAstartup"),
    KV_FUNC(SYS_F_OPENDIR, "opendir"),
    KV_FUNC(SYS_F_FREAD, "fread"),
    KV_END,
};

namespace {

ERR_STRING_ENTRY g_buf_functions[] = {
    KV_FUNC(BUF_F_BUF_MEM_GROW, "BUF_MEM_grow"),
    KV_FUNC(BUF_F_BUF_MEM_NEW, "BUF_MEM_new"),
    KV_FUNC(BUF_F_BUF_MEMDUP, "BUF_memdup"),
    KV_FUNC(BUF_F_BUF_STRNDUP, "BUF_strndup"),
    KV_FUNC(BUF_F_BUF_MEM_GROW_CLEAN, "BUF_MEM_grow_clean"),
    KV_END,
};
ERR_STRING_ENTRY g_buf_reasons[] = {KV_END};

ERR_STRING_ENTRY g_obj_functions[] = {
    KV_FUNC(OBJ_F_OBJ_NAME_NEW_INDEX, "OBJ_NAME_new_index"),
    KV_END,
};
ERR_STRING_ENTRY g_obj_reasons[] = {KV_END};

ERR_STRING_ENTRY g_crypto_functions[] = {
    KV_FUNC(CRYPTO_F_CRYPTO_GET_NEW_LOCKID, "CRYPTO_get_new_lockid"),
    KV_FUNC(CRYPTO_F_CRYPTO_SET_EX_DATA, "CRYPTO_set_ex_data"),
    KV_FUNC(CRYPTO_F_CRYPTO_GET_NEW_DYNLOCKID, "CRYPTO_get_new_dynlockid"),
    KV_FUNC(CRYPTO_F_DEF_ADD_INDEX, "DEF_ADD_INDEX"),
    KV_FUNC(CRYPTO_F_DEF_GET_CLASS, "DEF_GET_CLASS"),
    KV_FUNC(CRYPTO_F_INT_DUP_EX_DATA, "INT_DUP_EX_DATA"),
    KV_FUNC(CRYPTO_F_INT_FREE_EX_DATA, "INT_FREE_EX_DATA"),
    KV_FUNC(CRYPTO_F_INT_NEW_EX_DATA, "INT_NEW_EX_DATA"),
    KV_END,
};
ERR_STRING_ENTRY g_crypto_reasons[] = {
    KV_REASON(CRYPTO_R_NO_DYNLOCK_CREATE_CALLBACK, "no dynlock create callback"),
    KV_END,
};

ERR_STRING_ENTRY g_bio_functions[] = {
    KV_FUNC(BIO_F_BIO_CTRL, "BIO_ctrl"),
    KV_FUNC(BIO_F_BIO_GETS, "BIO_gets"),
    KV_FUNC(BIO_F_BIO_NEW, "BIO_new"),
    KV_FUNC(BIO_F_BIO_NEW_FILE, "BIO_new_file"),
    KV_FUNC(BIO_F_BIO_PUTS, "BIO_puts"),
    KV_FUNC(BIO_F_BIO_READ, "BIO_read"),
    KV_FUNC(BIO_F_BIO_WRITE, "BIO_write"),
    KV_FUNC(BIO_F_BUFFER_CTRL, "BUFFER_CTRL"),
    KV_FUNC(BIO_F_FILE_CTRL, "FILE_CTRL"),
    KV_FUNC(BIO_F_FILE_READ, "FILE_READ"),
    KV_FUNC(BIO_F_BIO_CALLBACK_CTRL, "BIO_callback_ctrl"),
    KV_END,
};
ERR_STRING_ENTRY g_bio_reasons[] = {
    KV_REASON(BIO_R_BAD_FOPEN_MODE, "bad fopen mode"),
    KV_REASON(BIO_R_UNINITIALIZED, "uninitialized"),
    KV_REASON(BIO_R_UNSUPPORTED_METHOD, "unsupported method"),
    KV_REASON(BIO_R_NO_SUCH_FILE, "no such file"),
    KV_END,
};

}  // namespace

// Libraries appear in the order the full registration loads them; each later module
// adds its row in its place: 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 42, 43, 32,
// 33, 34, 35, 36, 37, 38, 39, 40.
const ERR_LIBRARY_TABLES kErrLibraryCatalog[] = {
    {ERR_LIB_BUF, g_buf_functions, g_buf_reasons},
    {ERR_LIB_OBJ, g_obj_functions, g_obj_reasons},
    {ERR_LIB_CRYPTO, g_crypto_functions, g_crypto_reasons},
    {ERR_LIB_BIO, g_bio_functions, g_bio_reasons},
};
const int kErrLibraryCatalogSize = static_cast<int>(sizeof kErrLibraryCatalog / sizeof kErrLibraryCatalog[0]);
