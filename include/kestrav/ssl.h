/* Kestrav: SSL 2.0, SSL 3.0 and TLS 1.0 client connections over sockets the host has
 * already connected. */
#ifndef KESTRAV_SSL_H
#define KESTRAV_SSL_H

#include <kestrav/export.h>
#include <kestrav/x509.h>

KESTRAV_BEGIN_DECLS

typedef struct SSL_PROTOCOL_METHOD SSL_PROTOCOL_METHOD;
typedef struct SSL_CTX SSL_CTX;
typedef struct SSL SSL;
typedef struct X509_STORE_CTX X509_STORE_CTX;

/* The per-certificate verification hook: ok is the verifier's verdict so far; the answer
 * replaces it. */
typedef int (*SSL_VERIFY_CALLBACK)(int ok, X509_STORE_CTX* context);

/* Answers of SSL_get_error. */
#define SSL_ERROR_NONE 0
#define SSL_ERROR_SSL 1
#define SSL_ERROR_WANT_READ 2
#define SSL_ERROR_WANT_WRITE 3
#define SSL_ERROR_WANT_X509_LOOKUP 4
#define SSL_ERROR_SYSCALL 5
#define SSL_ERROR_ZERO_RETURN 6
#define SSL_ERROR_WANT_CONNECT 7
#define SSL_ERROR_WANT_ACCEPT 8

/* Verification modes (SSL_CTX_set_verify). */
#define SSL_VERIFY_NONE 0x00
#define SSL_VERIFY_PEER 0x01
#define SSL_VERIFY_FAIL_IF_NO_PEER_CERT 0x02
#define SSL_VERIFY_CLIENT_ONCE 0x04

/* Option bits (command SSL_CTRL_OPTIONS). */
#define SSL_OP_MICROSOFT_SESS_ID_BUG 0x00000001L
#define SSL_OP_NETSCAPE_CHALLENGE_BUG 0x00000002L
#define SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG 0x00000008L
#define SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG 0x00000010L
#define SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER 0x00000020L
#define SSL_OP_TLS_BLOCK_PADDING_BUG 0x00000200L
#define SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS 0x00000800L
#define SSL_OP_SINGLE_ECDH_USE 0x00080000L
#define SSL_OP_SINGLE_DH_USE 0x00100000L
#define SSL_OP_CIPHER_SERVER_PREFERENCE 0x00400000L
#define SSL_OP_NO_SSLv2 0x01000000L
#define SSL_OP_NO_SSLv3 0x02000000L
#define SSL_OP_NO_TLSv1 0x04000000L
#define SSL_OP_PKCS1_CHECK_1 0x08000000L
#define SSL_OP_PKCS1_CHECK_2 0x10000000L
#define SSL_OP_NETSCAPE_CA_DN_BUG 0x20000000L

/* Mode bits (command SSL_CTRL_MODE). */
#define SSL_MODE_ENABLE_PARTIAL_WRITE 0x1L
#define SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER 0x2L
#define SSL_MODE_AUTO_RETRY 0x4L
#define SSL_MODE_NO_AUTO_CHAIN 0x8L

/* Session cache modes (command SSL_CTRL_SET_SESS_CACHE_MODE). */
#define SSL_SESS_CACHE_OFF 0x0000
#define SSL_SESS_CACHE_CLIENT 0x0001
#define SSL_SESS_CACHE_SERVER 0x0002
#define SSL_SESS_CACHE_BOTH 0x0003
#define SSL_SESS_CACHE_NO_AUTO_CLEAR 0x0080
#define SSL_SESS_CACHE_NO_INTERNAL_LOOKUP 0x0100
#define SSL_SESS_CACHE_NO_INTERNAL_STORE 0x0200

/* Commands of SSL_CTX_ctrl and SSL_ctrl. */
#define SSL_CTRL_NEED_TMP_RSA 1
#define SSL_CTRL_SET_TMP_RSA 2
#define SSL_CTRL_SET_TMP_DH 3
#define SSL_CTRL_SET_TMP_ECDH 4
#define SSL_CTRL_SET_TMP_RSA_CB 5
#define SSL_CTRL_SET_TMP_DH_CB 6
#define SSL_CTRL_SET_TMP_ECDH_CB 7
#define SSL_CTRL_GET_SESSION_REUSED 8
#define SSL_CTRL_GET_CLIENT_CERT_REQUEST 9
#define SSL_CTRL_GET_NUM_RENEGOTIATIONS 10
#define SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS 11
#define SSL_CTRL_GET_TOTAL_RENEGOTIATIONS 12
#define SSL_CTRL_GET_FLAGS 13
#define SSL_CTRL_EXTRA_CHAIN_CERT 14
#define SSL_CTRL_SET_MSG_CALLBACK_ARG 16
#define SSL_CTRL_SET_MTU 17
#define SSL_CTRL_SESS_NUMBER 20
#define SSL_CTRL_SESS_CONNECT 21
#define SSL_CTRL_SESS_CONNECT_GOOD 22
#define SSL_CTRL_SESS_CONNECT_RENEGOTIATE 23
#define SSL_CTRL_SESS_ACCEPT 24
#define SSL_CTRL_SESS_ACCEPT_GOOD 25
#define SSL_CTRL_SESS_ACCEPT_RENEGOTIATE 26
#define SSL_CTRL_SESS_HIT 27
#define SSL_CTRL_SESS_CB_HIT 28
#define SSL_CTRL_SESS_MISSES 29
#define SSL_CTRL_SESS_TIMEOUTS 30
#define SSL_CTRL_SESS_CACHE_FULL 31
#define SSL_CTRL_OPTIONS 32
#define SSL_CTRL_MODE 33
#define SSL_CTRL_GET_READ_AHEAD 40
#define SSL_CTRL_SET_READ_AHEAD 41
#define SSL_CTRL_SET_SESS_CACHE_SIZE 42
#define SSL_CTRL_GET_SESS_CACHE_SIZE 43
#define SSL_CTRL_SET_SESS_CACHE_MODE 44
#define SSL_CTRL_GET_SESS_CACHE_MODE 45
#define SSL_CTRL_GET_MAX_CERT_LIST 50
#define SSL_CTRL_SET_MAX_CERT_LIST 51

/* Library set-up: registers the ciphers and digests the protocol uses (1), and loads the
 * error texts of every library. */
KESTRAV_API int SSL_library_init(void);
KESTRAV_API void SSL_load_error_strings(void);

/* The four client methods: version-flexible, SSL 2.0, SSL 3.0, TLS 1.0. Constant tables. */
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv23_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv2_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv3_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* TLSv1_client_method(void);

/* Contexts. */
KESTRAV_API SSL_CTX* SSL_CTX_new(const SSL_PROTOCOL_METHOD* method);
KESTRAV_API void SSL_CTX_free(SSL_CTX* ctx);
KESTRAV_API long SSL_CTX_ctrl(SSL_CTX* ctx, int command, long larg, void* parg);
KESTRAV_API void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_VERIFY_CALLBACK callback);
KESTRAV_API void SSL_CTX_set_verify_depth(SSL_CTX* ctx, int depth);
/* Trusted certificates from a PEM file and/or a hashed directory; 1 or 0. */
KESTRAV_API int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* dir);
KESTRAV_API int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx);
/* Narrows or reorders the context's suite list with a rule string such as
 * "HIGH:!aNULL:@STRENGTH". 1, or 0 when the rules select nothing or cannot be read, in
 * which case the list stays as it was. */
KESTRAV_API int SSL_CTX_set_cipher_rules(SSL_CTX* ctx, const char* rules);

/* Connections. Results of SSL_connect, SSL_read, SSL_peek, SSL_write and SSL_shutdown
 * that are not positive are explained by SSL_get_error. */
KESTRAV_API SSL* SSL_new(SSL_CTX* ctx);
KESTRAV_API void SSL_free(SSL* s);
KESTRAV_API int SSL_clear(SSL* s);
/* Reads and writes through the connected socket fd, which SSL_free leaves open. */
KESTRAV_API int SSL_set_fd(SSL* s, int fd);
KESTRAV_API int SSL_connect(SSL* s);
KESTRAV_API int SSL_accept(SSL* s);
KESTRAV_API int SSL_read(SSL* s, void* buffer, int length);
KESTRAV_API int SSL_peek(SSL* s, void* buffer, int length);
KESTRAV_API int SSL_write(SSL* s, const void* buffer, int length);
KESTRAV_API int SSL_pending(const SSL* s);
/* Sends the closure alert (and, called again, waits for the peer's): 1 once both are
 * done, 0 while the peer's is still awaited, -1 on failure. */
KESTRAV_API int SSL_shutdown(SSL* s);
KESTRAV_API long SSL_ctrl(SSL* s, int command, long larg, void* parg);
KESTRAV_API int SSL_get_error(const SSL* s, int ret);
KESTRAV_API const char* SSL_get_version(const SSL* s);
/* The negotiated suite's name, or "(NONE)" before a handshake. */
KESTRAV_API const char* SSL_get_suite_name(const SSL* s);
KESTRAV_API long SSL_get_verify_result(const SSL* s);
/* The server's certificate with one reference for the caller, released with X509_free;
 * null before a handshake. */
KESTRAV_API X509* SSL_get_peer_certificate(const SSL* s);

KESTRAV_END_DECLS

#endif
