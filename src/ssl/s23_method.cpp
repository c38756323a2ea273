// The version-flexible client method: the SSL 3.0 record-level entries, the suites of both
// tables with three-byte codes, and data calls that first settle the connection on the
// version the server speaks.
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "ssl/s23_local.h"

namespace {

const SSL_PROTOCOL_METHOD* ssl23_method_for_version(int version) {
  switch (version) {
    case SSL2_VERSION:
      return ssl2_client_method_table();
    case SSL3_VERSION:
      return ssl3_client_method_table();
    case TLS1_VERSION:
      return tls1_client_method_table();
    default:
      return nullptr;
  }
}

// The data calls: the handshake first, which settles the connection on one version and
// switches its method, then the same call again through the public entry, which now reaches
// that version's method. Outside a handshake the flexible method has no data calls at all.
template <typename Call>
int ssl23_after_handshake(SSL* s, int function, Call call) {
  platform::socket_set_last_error(0);
  if (s->in_handshake == 0 && (s->state & (SSL_ST_INIT | SSL_ST_BEFORE)) != 0) {
    const int n = s->handshake_step(s);
    if (n < 0) return n;
    if (n == 0) {
      KV_ERR(ERR_LIB_SSL, function, SSL_R_SSL_HANDSHAKE_FAILURE);
      return -1;
    }
    return call();
  }
  ssl_undefined_function(s);
  return -1;
}
int ssl23_read(SSL* s, void* buffer, int length) {
  return ssl23_after_handshake(s, SSL_F_SSL23_READ, [&] { return SSL_read(s, buffer, length); });
}
int ssl23_peek(SSL* s, void* buffer, int length) {
  return ssl23_after_handshake(s, SSL_F_SSL23_PEEK, [&] { return SSL_peek(s, buffer, length); });
}
int ssl23_write(SSL* s, const void* buffer, int length) {
  return ssl23_after_handshake(s, SSL_F_SSL23_WRITE, [&] { return SSL_write(s, buffer, length); });
}

int ssl23_pending(const SSL* s) { return ssl_undefined_const_function(s); }
int ssl23_renegotiate_check(SSL*) { return 1; }
long ssl23_default_timeout() { return 300; }

// Before the server has answered, the connection keeps TLS 1.0 state (the hello is built in
// it and the first bytes are read into its buffer) and reaches the record layer as SSL 3.0
// does; its own encryption method is the empty one, since nothing is encrypted yet.
constexpr SSL_PROTOCOL_METHOD kSsl23Method = {
    .version = TLS1_VERSION,
    .new_state = tls1_new_state,
    .clear_state = tls1_clear_state,
    .free_state = ssl3_free_state,
    .accept = ssl_undefined_function,
    .connect = ssl23_connect,
    .read = ssl23_read,
    .peek = ssl23_peek,
    .write = ssl23_write,
    .shutdown = ssl_undefined_function,
    .renegotiate = ssl_undefined_function,
    .renegotiate_check = ssl23_renegotiate_check,
    .get_message = ssl3_get_message,
    .read_bytes = ssl3_read_bytes,
    .write_bytes = ssl3_write_bytes,
    .dispatch_alert = ssl3_dispatch_alert,
    .ctrl = ssl3_ctrl,
    .ctx_ctrl = ssl3_ctx_ctrl,
    .get_cipher_by_code = ssl23_get_cipher_by_code,
    .put_cipher_code = ssl23_put_cipher_code,
    .pending = ssl23_pending,
    .num_ciphers = ssl23_num_ciphers,
    .get_cipher = ssl23_get_cipher,
    .get_method_for_version = ssl23_method_for_version,
    .default_timeout = ssl23_default_timeout,
    .enc_method = &kSslEmptyCryptoMethod,
    .version_op = ssl_undefined_void_function,
    .callback_ctrl = ssl3_callback_ctrl,
    .ctx_callback_ctrl = ssl3_ctx_callback_ctrl,
};

}  // namespace

const SSL_PROTOCOL_METHOD* ssl23_client_method_table() { return &kSsl23Method; }

extern "C" KESTRAV_API const SSL_PROTOCOL_METHOD* SSLv23_client_method(void) { return &kSsl23Method; }
