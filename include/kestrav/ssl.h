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

/* Errors. Every failing call below pushes one error on the calling thread's queue (read
 * with ERR_get_error, shown with ERR_describe); the reasons named here are the texts that
 * ERR_describe gives once SSL_load_error_strings has run. The protocol calls (SSL_connect,
 * SSL_read, SSL_peek, SSL_write, SSL_shutdown) answer a result that is not positive with the
 * reason told by SSL_get_error; the errors of their handshake and records are the many
 * reasons of the "SSL routines" library, among them "certificate verify failed", "wrong
 * version number" and the peer's fatal alerts ("sslv3 alert handshake failure"). */

/* Library set-up, once per process before any other call of this header (a second call
 * does no harm). SSL_library_init registers the ciphers and digests the protocol and the
 * chain check use and fills the suite tables; it answers 1 and pushes no error (a registry
 * short of memory leaves names missing, which SSL_CTX_new then reports).
 * SSL_load_error_strings loads the texts of every library's errors for ERR_describe. */
KESTRAV_API int SSL_library_init(void);
KESTRAV_API void SSL_load_error_strings(void);

/* The four client methods: version-flexible (offers the highest version the options leave
 * enabled, in a hello that SSL 2.0 servers also read, and follows the server's answer),
 * SSL 2.0, SSL 3.0 and TLS 1.0 only. Constant tables: never null, never fail, nothing to
 * release. None of them can act as a server. */
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv23_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv2_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv3_client_method(void);
KESTRAV_API const SSL_PROTOCOL_METHOD* TLSv1_client_method(void);

/* Contexts: the settings that connections are made from.
 *
 * SSL_CTX_new: a new context for the method, with one reference for the caller (released
 * with SSL_CTX_free): the suites of "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH", an empty trust
 * store, verification mode SSL_VERIFY_NONE with a depth of 9, no options. Null on failure:
 * "null ssl method passed", "malloc failure", or, when SSL_library_init has not run,
 * "library has no ciphers" or "unable to load ssl3 md5 routines" and its kin.
 * SSL_CTX_free: releases the caller's reference; null is accepted. Connections made from
 * the context hold references of their own, so it lives on until the last is freed.
 * SSL_CTX_ctrl: the SSL_CTRL_ commands above, on the context. SSL_CTRL_OPTIONS and
 * SSL_CTRL_MODE add the SSL_OP_ or SSL_MODE_ bits of larg and answer the new word (for
 * example SSL_OP_NO_SSLv2 keeps the version-flexible method from offering SSL 2.0); the
 * SET_ commands answer the value before the change; an unknown command answers 0. parg is
 * only read by the commands that take a key or certificate. Connections copy the options
 * and mode when they are made. */
KESTRAV_API SSL_CTX* SSL_CTX_new(const SSL_PROTOCOL_METHOD* method);
KESTRAV_API void SSL_CTX_free(SSL_CTX* ctx);
KESTRAV_API long SSL_CTX_ctrl(SSL_CTX* ctx, int command, long larg, void* parg);
/* SSL_CTX_set_verify: the verification mode of connections made afterwards. With
 * SSL_VERIFY_PEER a server chain that fails the check ends the handshake with an alert and
 * "certificate verify failed"; with SSL_VERIFY_NONE the handshake goes on whatever the
 * check found, and the host must read SSL_get_verify_result itself. The callback, when not
 * null, is asked about every certificate of the chain with the verdict so far (ok is 1 or
 * 0) and its answer replaces the verdict: 1 accepts a certificate the check refused. A null
 * context is ignored.
 * SSL_CTX_set_verify_depth: the most certificates above the server's that a chain may have
 * (9 unless set), for connections made afterwards. */
KESTRAV_API void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_VERIFY_CALLBACK callback);
KESTRAV_API void SSL_CTX_set_verify_depth(SSL_CTX* ctx, int depth);
/* Trusted certificates from a PEM file and/or a hashed directory; 1 or 0. The file (when
 * not null) is a PEM bundle of certificates and revocation lists, all read at once; the
 * directory (when not null) is one or more folders, separated by ';', named by
 * kestrav-rehash, whose files are read when a verification first asks for a name. Either
 * may be null, not both. 1 on success; 0 for a null context, both arguments null, or a file
 * that cannot be opened ("system lib") or read ("PEM lib"); certificates of a file read
 * before a faulty block stay trusted.
 * SSL_CTX_set_default_verify_paths: the same with the file named by the environment
 * variable SSL_CERT_FILE (else "/usr/local/ssl/cert.pem") and the folders of SSL_CERT_DIR
 * (else "/usr/local/ssl/certs"). Locations that do not exist are no failure: it answers 1
 * (0 only for a null context or a lack of memory) and empties the thread's error queue. */
KESTRAV_API int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* dir);
KESTRAV_API int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx);
/* Narrows or reorders the context's suite list with a rule string such as
 * "HIGH:!aNULL:@STRENGTH". 1, or 0 when the rules select nothing ("no cipher match") or
 * cannot be read, in which case the list stays as it was; a null context or rule string
 * fails with "passed a null parameter". Connections made afterwards use the new list. */
KESTRAV_API int SSL_CTX_set_cipher_rules(SSL_CTX* ctx, const char* rules);

/* Connections. Results of SSL_connect, SSL_read, SSL_peek, SSL_write and SSL_shutdown
 * that are not positive are explained by SSL_get_error. A connection is used by one thread
 * at a time.
 *
 * SSL_new: a connection made from the context, with one reference for the caller (released
 * with SSL_free); it copies the context's options, mode, verification mode, callback and
 * depth, and holds a reference to the context. Null on failure: "null ssl ctx", "ssl ctx
 * has no default ssl version", "malloc failure".
 * SSL_free: releases the connection, its buffers, its keys (wiped) and its reference to the
 * context; null is accepted. It sends nothing (call SSL_shutdown first for a clean close)
 * and leaves the socket open: closing it is the host's.
 * SSL_clear: makes a connection that finished ready for another handshake, on the same or
 * another socket, keeping its session so that the next SSL_connect offers to resume it. 1,
 * or 0 with "internal error" in the middle of a renegotiation. */
KESTRAV_API SSL* SSL_new(SSL_CTX* ctx);
KESTRAV_API void SSL_free(SSL* s);
KESTRAV_API int SSL_clear(SSL* s);
/* Reads and writes through the connected socket fd, which SSL_free leaves open. The socket
 * may be blocking or non-blocking; another SSL_set_fd replaces it. 1, or 0 with
 * "passed a null parameter" for a null connection or "BUF lib" when no channel can be
 * made. */
KESTRAV_API int SSL_set_fd(SSL* s, int fd);
/* SSL_connect: runs the client handshake (and on the next call goes on where it stopped).
 * 1 once the handshake is done; 0 or -1 when it failed or must be called again, which
 * SSL_get_error tells apart. It empties the thread's error queue when it starts.
 * SSL_accept: this library has no server side: 0 with "called a function you should not
 * call". */
KESTRAV_API int SSL_connect(SSL* s);
KESTRAV_API int SSL_accept(SSL* s);
/* SSL_read: up to length bytes of the peer's data into buffer, their number answered (a
 * record larger than the buffer is handed out over several calls); 0 once the peer has
 * closed the connection; -1 on failure or when the call must be repeated (SSL_get_error).
 * Before any SSL_connect: -1 with "uninitialized", the network untouched; a null buffer
 * with a positive length: -1 with "passed a null parameter".
 * SSL_peek: the same, but the data stays to be read again.
 * SSL_write: sends length bytes of buffer and answers length (with the mode
 * SSL_MODE_ENABLE_PARTIAL_WRITE it may answer after each record sent, with the count so
 * far). A call that must be
 * repeated is repeated with the same buffer and length (another address only with
 * SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER; a shorter length fails with "bad length"). -1 with
 * "protocol is shutdown" after SSL_shutdown, and with "uninitialized" before SSL_connect.
 * SSL_read and SSL_write do not empty the error queue: a host empties it before them, so
 * that SSL_get_error sees only their errors.
 * SSL_pending: bytes already decrypted and readable without reading the socket; 0 for a
 * null connection. */
KESTRAV_API int SSL_read(SSL* s, void* buffer, int length);
KESTRAV_API int SSL_peek(SSL* s, void* buffer, int length);
KESTRAV_API int SSL_write(SSL* s, const void* buffer, int length);
KESTRAV_API int SSL_pending(const SSL* s);
/* Sends the closure alert (and, called again, waits for the peer's): 1 once both are
 * done, 0 while the peer's is still awaited, -1 on failure: "uninitialized" for a
 * connection that never connected. 1 at once while a handshake is still running.
 * SSL_get_error explains a -1 (a non-blocking socket may ask for the call to be repeated).
 * A host that will not read any more may free the connection after the first call. */
KESTRAV_API int SSL_shutdown(SSL* s);
/* SSL_ctrl: the SSL_CTRL_ commands on one connection, as SSL_CTX_ctrl does on a context;
 * SSL_CTRL_GET_SESSION_REUSED answers 1 when the last handshake resumed a session. */
KESTRAV_API long SSL_ctrl(SSL* s, int command, long larg, void* parg);
/* Why the call that answered ret (SSL_connect, SSL_read, SSL_peek, SSL_write, SSL_shutdown)
 * stopped; call it at once, on the same thread, before any other call of the library:
 *   SSL_ERROR_NONE         ret was positive;
 *   SSL_ERROR_SSL          the call failed: the reason is on the thread's error queue;
 *   SSL_ERROR_WANT_READ    the socket has nothing to read yet: wait until it is readable
 *                          and make the same call again (also during SSL_write, and the
 *                          other way round for SSL_ERROR_WANT_WRITE);
 *   SSL_ERROR_WANT_WRITE   the socket takes nothing more yet: wait until it is writable;
 *   SSL_ERROR_SYSCALL      the socket failed or the peer went away without a closure
 *                          alert (a system error may be on the queue);
 *   SSL_ERROR_ZERO_RETURN  the peer closed the connection cleanly (its closure alert).
 * It removes nothing from the queue and pushes nothing. */
KESTRAV_API int SSL_get_error(const SSL* s, int ret);
/* "SSLv2", "SSLv3" or "TLSv1": the version the handshake settled on (before it, the
 * method's: "TLSv1" for the version-flexible one); "unknown" for a null connection.
 * Constant text. */
KESTRAV_API const char* SSL_get_version(const SSL* s);
/* The negotiated suite's name, such as "AES128-SHA" or "DHE-RSA-AES256-SHA", or "(NONE)"
 * before a handshake. Constant text. */
KESTRAV_API const char* SSL_get_suite_name(const SSL* s);
/* The result code of the server chain's check in the last handshake: 0 when the chain
 * verified against the trusted certificates, else the first problem found (20 "unable to
 * get local issuer certificate", 10 "certificate has expired" and the rest, listed in the
 * host guide; X509_verify_cert_error_string gives the text). Read it after SSL_connect
 * answered 1: before a handshake it is 0, as it is for a null connection. */
KESTRAV_API long SSL_get_verify_result(const SSL* s);
/* The server's certificate with one reference for the caller, released with X509_free;
 * null before a handshake. Each call takes one more reference, so each result is released
 * once. Null also for a null connection and for anonymous suites, which send no
 * certificate; no error. */
KESTRAV_API X509* SSL_get_peer_certificate(const SSL* s);

KESTRAV_END_DECLS

#endif
