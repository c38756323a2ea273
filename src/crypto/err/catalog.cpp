// The texts of error codes: the library names, the generic reasons, the system
// functions, and each library's function and reason tables. The tables are not const:
// registering a table ORs its library number into each code in place.
#include "crypto/err/internal.h"

// Holds the data that turns numeric error codes into words. Each row pairs a code with a text, and
// the macros fill just one part of the code, the library, the function or the reason, leaving the
// other two 0. The per-library tables are private to the file and are reached through the
// catalogue at the end, which ties a library number to a function table and a reason table. The
// catalogue hands on bare pointers without lengths, so each table has to end in a zero row.
#define KV_LIB(n, text) \
  { ERR_MAKE_CODE(n, 0, 0), text }
// The library part stays 0 for registration to fill. ORing into an empty field stores the number
// exactly, and doing it again with the same number changes nothing.
#define KV_FUNC(f, text) \
  { ERR_MAKE_CODE(0, f, 0), text }
// The library part must be 0 here too. ORing into a field that already held another number would
// mix the two: 3 OR 5 is 7, a different library.
#define KV_REASON(r, text) \
  { ERR_MAKE_CODE(0, 0, r), text }
// Marks the end of a table, so new rows go before it. A real row needs both a nonzero code and a
// text, or it could be taken for the end.
#define KV_END \
  { 0, nullptr }

// These rows carry their library number from the start, with function and reason 0, so unlike the
// per-library tables they do not depend on a number being ORed in. A row here supplies only the
// library's name; its function and reason texts come from separate tables.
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

// Reasons shared by all libraries. Signing raises ERR_R_MALLOC_FAILURE under ERR_LIB_ECDSA and key
// agreement raises it under ERR_LIB_ECDH, and the one row here serves both, so these rows must not
// be tied to a single library. The rows ending in "lib" say that a call into that library failed,
// as ERR_R_BN_LIB does when a big-number step of signing fails; the others state the condition
// directly.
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

// Operating system and C library calls, given function codes in the same way as the library's own
// functions. ioctlsocket and WSAstartup exist only in the Windows socket interface. The table has
// no row in the catalogue at the end, so walking the catalogue does not reach it and it has to be
// registered separately.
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

// The tables from here on can be local to the file because only the catalogue needs their
// addresses, and they must stand before it for that reason. Making one const would turn the write
// at registration into undefined behaviour. Rows are not sorted by name, so search the whole table
// before adding one: BN_BLINDING_create_param stands far from the other BN_BLINDING rows.
ERR_STRING_ENTRY g_bn_functions[] = {
    KV_FUNC(BN_F_BN_BLINDING_CONVERT_EX, "BN_BLINDING_convert_ex"),
    KV_FUNC(BN_F_BN_BLINDING_INVERT_EX, "BN_BLINDING_invert_ex"),
    KV_FUNC(BN_F_BN_BLINDING_NEW, "BN_BLINDING_new"),
    KV_FUNC(BN_F_BN_BLINDING_UPDATE, "BN_BLINDING_update"),
    KV_FUNC(BN_F_BN_BN2DEC, "BN_bn2dec"),
    KV_FUNC(BN_F_BN_BN2HEX, "BN_bn2hex"),
    KV_FUNC(BN_F_BN_CTX_NEW, "BN_CTX_new"),
    KV_FUNC(BN_F_BN_DIV, "BN_div"),
    KV_FUNC(BN_F_BN_EXPAND2, "bn_expand2"),
    KV_FUNC(BN_F_BN_MOD_EXP_MONT, "BN_mod_exp_mont"),
    KV_FUNC(BN_F_BN_MOD_INVERSE, "BN_mod_inverse"),
    KV_FUNC(BN_F_BN_MOD_MUL_RECIPROCAL, "BN_mod_mul_reciprocal"),
    KV_FUNC(BN_F_BN_MPI2BN, "BN_mpi2bn"),
    KV_FUNC(BN_F_BN_NEW, "BN_new"),
    KV_FUNC(BN_F_BN_RAND, "BN_rand"),
    KV_FUNC(BN_F_BN_USUB, "BN_usub"),
    KV_FUNC(BN_F_BN_CTX_GET, "BN_CTX_get"),
    KV_FUNC(BN_F_BN_MOD_EXP_MONT_WORD, "BN_mod_exp_mont_word"),
    KV_FUNC(BN_F_BN_MOD_EXP2_MONT, "BN_mod_exp2_mont"),
    KV_FUNC(BN_F_BN_MOD_LSHIFT_QUICK, "BN_mod_lshift_quick"),
    KV_FUNC(BN_F_BN_EXPAND_INTERNAL, "BN_EXPAND_INTERNAL"),
    KV_FUNC(BN_F_BN_MOD_SQRT, "BN_mod_sqrt"),
    KV_FUNC(BN_F_BN_RAND_RANGE, "BN_rand_range"),
    KV_FUNC(BN_F_BN_EXP, "BN_exp"),
    KV_FUNC(BN_F_BN_MOD_EXP_MONT_CONSTTIME, "BN_mod_exp_mont_consttime"),
    KV_FUNC(BN_F_BN_MOD_EXP_RECP, "BN_mod_exp_recp"),
    KV_FUNC(BN_F_BN_MOD_EXP_SIMPLE, "BN_mod_exp_simple"),
    KV_FUNC(BN_F_BNRAND, "BNRAND"),
    KV_FUNC(BN_F_BN_BLINDING_CREATE_PARAM, "BN_BLINDING_create_param"),
    KV_FUNC(BN_F_BN_CTX_START, "BN_CTX_start"),
    KV_FUNC(BN_F_BN_DIV_RECP, "BN_div_recp"),
    KV_FUNC(BN_F_BN_GF2M_MOD, "BN_GF2m_mod"),
    KV_FUNC(BN_F_BN_GF2M_MOD_EXP, "BN_GF2m_mod_exp"),
    KV_FUNC(BN_F_BN_GF2M_MOD_MUL, "BN_GF2m_mod_mul"),
    KV_FUNC(BN_F_BN_GF2M_MOD_SOLVE_QUAD, "BN_GF2m_mod_solve_quad"),
    KV_FUNC(BN_F_BN_GF2M_MOD_SOLVE_QUAD_ARR, "BN_GF2m_mod_solve_quad_arr"),
    KV_FUNC(BN_F_BN_GF2M_MOD_SQR, "BN_GF2m_mod_sqr"),
    KV_FUNC(BN_F_BN_GF2M_MOD_SQRT, "BN_GF2m_mod_sqrt"),
    KV_FUNC(BN_F_BN_DIV_NO_BRANCH, "BN_div_no_branch"),
    KV_FUNC(BN_F_BN_MOD_INVERSE_NO_BRANCH, "BN_mod_inverse_no_branch"),
    KV_END,
};
// Only reasons particular to this library belong here. A condition that any library can meet, such
// as memory running out, already has its text in the generic table.
ERR_STRING_ENTRY g_bn_reasons[] = {
    KV_REASON(BN_R_ARG2_LT_ARG3, "arg2 lt arg3"),
    KV_REASON(BN_R_BAD_RECIPROCAL, "bad reciprocal"),
    KV_REASON(BN_R_CALLED_WITH_EVEN_MODULUS, "called with even modulus"),
    KV_REASON(BN_R_DIV_BY_ZERO, "div by zero"),
    KV_REASON(BN_R_ENCODING_ERROR, "encoding error"),
    KV_REASON(BN_R_EXPAND_ON_STATIC_BIGNUM_DATA, "expand on static bignum data"),
    KV_REASON(BN_R_INVALID_LENGTH, "invalid length"),
    KV_REASON(BN_R_NOT_INITIALIZED, "not initialized"),
    KV_REASON(BN_R_NO_INVERSE, "no inverse"),
    KV_REASON(BN_R_TOO_MANY_TEMPORARY_VARIABLES, "too many temporary variables"),
    KV_REASON(BN_R_INPUT_NOT_REDUCED, "input not reduced"),
    KV_REASON(BN_R_NOT_A_SQUARE, "not a square"),
    KV_REASON(BN_R_P_IS_NOT_PRIME, "p is not prime"),
    KV_REASON(BN_R_TOO_MANY_ITERATIONS, "too many iterations"),
    KV_REASON(BN_R_BIGNUM_TOO_LONG, "bignum too long"),
    KV_REASON(BN_R_INVALID_RANGE, "invalid range"),
    KV_REASON(BN_R_NO_SOLUTION, "no solution"),
    KV_END,
};

// The text is what appears in a message, and it need not follow the spelling of the code's name:
// EVP_F_EVP_CIPHERINIT_EX is shown as EVP_CipherInit_ex.
ERR_STRING_ENTRY g_evp_functions[] = {
    KV_FUNC(EVP_F_EVP_DECRYPTFINAL_EX, "EVP_DecryptFinal_ex"),
    KV_FUNC(EVP_F_RC2_MAGIC_TO_METH, "RC2_MAGIC_TO_METH"),
    KV_FUNC(EVP_F_EVP_MD_CTX_COPY_EX, "EVP_MD_CTX_copy_ex"),
    KV_FUNC(EVP_F_EVP_CIPHER_CTX_SET_KEY_LENGTH, "EVP_CIPHER_CTX_set_key_length"),
    KV_FUNC(EVP_F_EVP_CIPHERINIT_EX, "EVP_CipherInit_ex"),
    KV_FUNC(EVP_F_EVP_CIPHER_CTX_CTRL, "EVP_CIPHER_CTX_ctrl"),
    KV_FUNC(EVP_F_EVP_ENCRYPTFINAL_EX, "EVP_EncryptFinal_ex"),
    KV_FUNC(EVP_F_EVP_DIGESTINIT_EX, "EVP_DigestInit_ex"),
    KV_FUNC(EVP_F_AES_INIT_KEY, "AES_INIT_KEY"),
    KV_END,
};
// "ctrl not implemented" and "ctrl operation not implemented" are two separate codes. Keep their
// texts different, since in a message the wording is all that tells them apart.
ERR_STRING_ENTRY g_evp_reasons[] = {
    KV_REASON(EVP_R_BAD_DECRYPT, "bad decrypt"),
    KV_REASON(EVP_R_UNSUPPORTED_KEY_SIZE, "unsupported key size"),
    KV_REASON(EVP_R_WRONG_FINAL_BLOCK_LENGTH, "wrong final block length"),
    KV_REASON(EVP_R_INPUT_NOT_INITIALIZED, "input not initialized"),
    KV_REASON(EVP_R_INVALID_KEY_LENGTH, "invalid key length"),
    KV_REASON(EVP_R_NO_CIPHER_SET, "no cipher set"),
    KV_REASON(EVP_R_CTRL_NOT_IMPLEMENTED, "ctrl not implemented"),
    KV_REASON(EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED, "ctrl operation not implemented"),
    KV_REASON(EVP_R_INITIALIZATION_ERROR, "initialization error"),
    KV_REASON(EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH, "data not multiple of block length"),
    KV_REASON(EVP_R_NO_DIGEST_SET, "no digest set"),
    KV_REASON(EVP_R_AES_KEY_SETUP_FAILED, "aes key setup failed"),
    KV_END,
};

// BUF_MEM_grow and BUF_MEM_grow_clean have separate codes, so a report shows which of the two
// failed.
ERR_STRING_ENTRY g_buf_functions[] = {
    KV_FUNC(BUF_F_BUF_MEM_GROW, "BUF_MEM_grow"),
    KV_FUNC(BUF_F_BUF_MEM_NEW, "BUF_MEM_new"),
    KV_FUNC(BUF_F_BUF_MEMDUP, "BUF_memdup"),
    KV_FUNC(BUF_F_BUF_STRNDUP, "BUF_strndup"),
    KV_FUNC(BUF_F_BUF_MEM_GROW_CLEAN, "BUF_MEM_grow_clean"),
    KV_END,
};
// This library has no reasons of its own, yet the table exists: the catalogue row then points at a
// valid table whose first row is the end, and code walking it needs no null test.
ERR_STRING_ENTRY g_buf_reasons[] = {KV_END};

// Functions and reasons are listed independently. One reason can be raised by several of these
// functions without a row for each pair.
ERR_STRING_ENTRY g_obj_functions[] = {
    KV_FUNC(OBJ_F_OBJ_CREATE, "OBJ_create"),
    KV_FUNC(OBJ_F_OBJ_DUP, "OBJ_dup"),
    KV_FUNC(OBJ_F_OBJ_NID2LN, "OBJ_nid2ln"),
    KV_FUNC(OBJ_F_OBJ_NID2OBJ, "OBJ_nid2obj"),
    KV_FUNC(OBJ_F_OBJ_NID2SN, "OBJ_nid2sn"),
    KV_FUNC(OBJ_F_OBJ_ADD_OBJECT, "OBJ_add_object"),
    KV_FUNC(OBJ_F_OBJ_NAME_NEW_INDEX, "OBJ_NAME_new_index"),
    KV_END,
};
ERR_STRING_ENTRY g_obj_reasons[] = {
    KV_REASON(OBJ_R_UNKNOWN_NID, "unknown nid"),
    KV_END,
};

ERR_STRING_ENTRY g_asn1_functions[] = {
    KV_FUNC(ASN1_F_ASN1_OBJECT_NEW, "ASN1_OBJECT_new"),
    KV_END,
};
// Empty in the same way as the buffer library's reasons. A first reason goes before KV_END, and
// the catalogue row needs no change.
ERR_STRING_ENTRY g_asn1_reasons[] = {KV_END};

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

// The control functions BIO_ctrl, BIO_callback_ctrl, BUFFER_CTRL and FILE_CTRL each have a code,
// so a failed control call can be traced to the one that reported it.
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
// A reason number is only unique within its library. Once registration has put the library number
// into these codes, an equal number from another library no longer matches them.
ERR_STRING_ENTRY g_bio_reasons[] = {
    KV_REASON(BIO_R_BAD_FOPEN_MODE, "bad fopen mode"),
    KV_REASON(BIO_R_UNINITIALIZED, "uninitialized"),
    KV_REASON(BIO_R_UNSUPPORTED_METHOD, "unsupported method"),
    KV_REASON(BIO_R_NO_SUCH_FILE, "no such file"),
    KV_END,
};

// Even a single function gets a full table with its end row, so that the catalogue can describe
// each library in the same form.
ERR_STRING_ENTRY g_rand_functions[] = {
    KV_FUNC(RAND_F_ZEVRIN_RAND_BYTES, "ZEVRIN_RAND_BYTES"),
    KV_END,
};
ERR_STRING_ENTRY g_rand_reasons[] = {
    KV_REASON(RAND_R_PRNG_NOT_SEEDED, "PRNG not seeded"),
    KV_END,
};

}  // namespace

// Libraries appear in the order the full registration loads them; each later module
// adds its row in its place: 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 42, 43, 32,
// 33, 34, 35, 36, 37, 38, 39, 40.
const ERR_LIBRARY_TABLES kErrLibraryCatalog[] = {
    {ERR_LIB_BN, g_bn_functions, g_bn_reasons},
    {ERR_LIB_EVP, g_evp_functions, g_evp_reasons},
    {ERR_LIB_BUF, g_buf_functions, g_buf_reasons},
    {ERR_LIB_OBJ, g_obj_functions, g_obj_reasons},
    {ERR_LIB_ASN1, g_asn1_functions, g_asn1_reasons},
    {ERR_LIB_CRYPTO, g_crypto_functions, g_crypto_reasons},
    {ERR_LIB_BIO, g_bio_functions, g_bio_reasons},
    {ERR_LIB_RAND, g_rand_functions, g_rand_reasons},
};
// The row count is taken from the array itself, 8 at present, so a new row is counted without an
// edit here. It is worked out in this file because sizeof needs the array's bound, which a
// declaration with empty brackets does not give. The catalogue's rows are const, but the tables
// they point to are not, which is what lets registration write through them.
const int kErrLibraryCatalogSize = static_cast<int>(sizeof kErrLibraryCatalog / sizeof kErrLibraryCatalog[0]);
