// The SSL 2.0, SSL 3.0 and TLS 1.0 client method tables, the empty record-protection method
// and the undefined operation that fills every entry this library does not provide.
#include "crypto/err/err.h"
#include "ssl/s3_client.h"
#include "ssl/s2/ssl2.h"
#include "ssl/ssl_local.h"

// Builds the constant tables through which the rest of the library reaches each protocol version.
// Operations that are not provided point to functions that queue an error and return 0, so a call
// through them fails visibly. The TLS 1.0 table is derived from the SSL 3.0 one, while SSL 2.0 has
// its own table and the empty record-protection method. Internal code gets the tables through the
// table accessors or by version number, and hosts through the exported functions; both receive the
// same addresses.
int ssl_undefined_function(SSL*) {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

// For entries that take no connection, such as version_op in the three tables.
int ssl_undefined_void_function() {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL_UNDEFINED_VOID_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

// The same failure for entries that take a const connection.
int ssl_undefined_const_function(const SSL*) {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL_UNDEFINED_CONST_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

namespace {

// The undefined operation in the shapes of the entries it fills.
int undefined_direction(SSL* s, int) { return ssl_undefined_function(s); }
int undefined_mac(SSL* s, unsigned char*, int) { return ssl_undefined_function(s); }
int undefined_master(SSL* s, unsigned char*, const unsigned char*, int) { return ssl_undefined_function(s); }
// The wrappers exist because a function pointer's type must match its entry exactly; each drops
// the extra arguments and leaves output buffers unwritten.
int undefined_finish(SSL* s, EVP_MD_CTX*, EVP_MD_CTX*, const char*, int, unsigned char*) {
  return ssl_undefined_function(s);
}
int undefined_verify_mac(SSL* s, EVP_MD_CTX*, unsigned char*) { return ssl_undefined_function(s); }
int undefined_alert_map(int) { return ssl_undefined_void_function(); }

// Fills both renegotiation entries of SSL 2.0: the call reports success and does nothing.
int returns_one(SSL*) { return 1; }
long timeout_300() { return 300; }

}  // namespace

// Used by the SSL 2.0 table as its enc_method. The operations fail with a queued error, but the
// labels are null and the lengths 0, so code that reads those fields directly gets no error.
const SSL_CRYPTO_METHOD kSslEmptyCryptoMethod = {
    .encrypt_record = undefined_direction,
    .record_mac = undefined_mac,
    .setup_key_block = ssl_undefined_function,
    .generate_master_secret = undefined_master,
    .change_cipher_state = undefined_direction,
    .final_finish_mac = undefined_finish,
    .finish_mac_length = 0,
    .cert_verify_mac = undefined_verify_mac,
    .client_label = nullptr,
    .client_label_length = 0,
    .server_label = nullptr,
    .server_label_length = 0,
    .alert_map = undefined_alert_map,
};

bool ssl_method_is_server(const SSL_PROTOCOL_METHOD* method) {
  // The test compares addresses, so a table without a server role must hold ssl_undefined_function
  // itself as accept. A wrapper around it would make the method count as a server. A null method
  // is not a server.
  return method != nullptr && method->accept != ssl_undefined_function;
}

// Serves SSL 3.0 and also TLS 1.0, whose derived table keeps this entry; SSL 2.0 uses timeout_300.
long ssl3_default_timeout() { return 7200; }

namespace {

// The SSL 2.0 method answers only whether the last handshake resumed a session.
long ssl2_ctrl(SSL* s, int command, long, void*) {
  return command == SSL_CTRL_GET_SESSION_REUSED ? s->session_reused : 0;
}
// SSL 2.0 contexts and callbacks have no commands of their own, so what SSL_CTX_ctrl does not
// answer itself gets 0 with no queued error.
long ssl2_ctx_ctrl(SSL_CTX*, int, long, void*) { return 0; }
long ssl2_callback_ctrl(SSL*, int, SSL_CALLBACK_FN) { return 0; }
long ssl2_ctx_callback_ctrl(SSL_CTX*, int, SSL_CALLBACK_FN) { return 0; }

// Shutting an SSL 2.0 connection marks both directions closed: the protocol has no alert.
int ssl2_shutdown(SSL* s) {
  // Assigned rather than added. From then on SSL_read returns 0 and SSL_write fails with
  // SSL_R_PROTOCOL_IS_SHUTDOWN.
  s->shutdown = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
  return 1;
}

// Each of these lookups knows only its own version and gives null for another, so the caller must
// test the result before using it.
const SSL_PROTOCOL_METHOD* ssl2_method_for_version(int version) {
  return version == SSL2_VERSION ? ssl2_client_method_table() : nullptr;
}
const SSL_PROTOCOL_METHOD* ssl3_method_for_version(int version) {
  return version == SSL3_VERSION ? ssl3_client_method_table() : nullptr;
}
const SSL_PROTOCOL_METHOD* tls1_method_for_version(int version) {
  return version == TLS1_VERSION ? tls1_client_method_table() : nullptr;
}
// The SSL 3.0 client: its handshake and its records.
constexpr SSL_PROTOCOL_METHOD kSsl3Method = {
    .version = SSL3_VERSION,
    .new_state = ssl3_new_state,
    .clear_state = ssl3_clear_state,
    .free_state = ssl3_free_state,
    .accept = ssl_undefined_function,
    .connect = ssl3_connect,
    .read = ssl3_read,
    .peek = ssl3_peek,
    .write = ssl3_write,
    .shutdown = ssl3_shutdown,
    .renegotiate = ssl3_renegotiate,
    .renegotiate_check = ssl3_renegotiate_check,
    .get_message = ssl3_get_message,
    .read_bytes = ssl3_read_bytes,
    .write_bytes = ssl3_write_bytes,
    .dispatch_alert = ssl3_dispatch_alert,
    .ctrl = ssl3_ctrl,
    .ctx_ctrl = ssl3_ctx_ctrl,
    .get_cipher_by_code = ssl3_get_cipher_by_code,
    .put_cipher_code = ssl3_put_cipher_code,
    .pending = ssl3_pending,
    .num_ciphers = ssl3_num_ciphers,
    .get_cipher = ssl3_get_cipher,
    .get_method_for_version = ssl3_method_for_version,
    .default_timeout = ssl3_default_timeout,
    .enc_method = &kSsl3CryptoMethod,
    .version_op = ssl_undefined_void_function,
    .callback_ctrl = ssl3_callback_ctrl,
    .ctx_callback_ctrl = ssl3_ctx_callback_ctrl,
};

// TLS 1.0 runs on the SSL 3.0 machinery; it differs in its version, its state reset (which
// sets the version) and its record protection.
constexpr SSL_PROTOCOL_METHOD tls1_from_ssl3(SSL_PROTOCOL_METHOD method) {
  // The table is passed by value, so kSsl3Method itself is not changed. Entries not assigned here
  // are inherited: a change to the SSL 3.0 table also reaches TLS 1.0 unless it is overridden in
  // this function. As free_state is inherited, the state tls1_new_state makes must be one that
  // ssl3_free_state can release.
  method.version = TLS1_VERSION;
  method.new_state = tls1_new_state;
  method.clear_state = tls1_clear_state;
  method.get_method_for_version = tls1_method_for_version;
  method.enc_method = &kTls1CryptoMethod;
  return method;
}
// Computed at compile time, so no start-up order matters when another file asks for the table
// early.
constexpr SSL_PROTOCOL_METHOD kTls1Method = tls1_from_ssl3(kSsl3Method);

// The four record-layer entries are null, not undefined operations, so a call through them would
// crash instead of queuing an error; shared code must not use them on an SSL 2.0 connection.
constexpr SSL_PROTOCOL_METHOD kSsl2Method = {
    .version = SSL2_VERSION,
    .new_state = ssl2_new_state,
    .clear_state = ssl2_clear_state,
    .free_state = ssl2_free_state,
    .accept = ssl_undefined_function,
    .connect = ssl2_connect,
    .read = ssl2_read,
    .peek = ssl2_peek,
    .write = ssl2_write,
    .shutdown = ssl2_shutdown,
    .renegotiate = returns_one,
    .renegotiate_check = returns_one,
    .get_message = nullptr,  // SSL 2.0 has no record-layer entries
    .read_bytes = nullptr,
    .write_bytes = nullptr,
    .dispatch_alert = nullptr,
    .ctrl = ssl2_ctrl,
    .ctx_ctrl = ssl2_ctx_ctrl,
    .get_cipher_by_code = ssl2_get_cipher_by_code,
    .put_cipher_code = ssl2_put_cipher_code,
    .pending = ssl2_pending,
    .num_ciphers = ssl2_num_ciphers,
    .get_cipher = ssl2_get_cipher,
    .get_method_for_version = ssl2_method_for_version,
    .default_timeout = timeout_300,
    .enc_method = &kSslEmptyCryptoMethod,
    .version_op = ssl_undefined_void_function,
    .callback_ctrl = ssl2_callback_ctrl,
    .ctx_callback_ctrl = ssl2_ctx_callback_ctrl,
};

}  // namespace

// The version lookups above the tables call these accessors, since the tables are defined only
// after them.
const SSL_PROTOCOL_METHOD* ssl3_client_method_table() { return &kSsl3Method; }
const SSL_PROTOCOL_METHOD* tls1_client_method_table() { return &kTls1Method; }
const SSL_PROTOCOL_METHOD* ssl2_client_method_table() { return &kSsl2Method; }

// The exported functions return pointers to static constant tables, which a host must neither
// change nor free.
extern "C" KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv2_client_method(void) { return &kSsl2Method; }
extern "C" KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv3_client_method(void) { return &kSsl3Method; }
extern "C" KESTRAV_API const SSL_PROTOCOL_METHOD* TLSv1_client_method(void) { return &kTls1Method; }
