// The connection calls a host drives a connection with: entering the client role, reading,
// peeking, writing and closing, each dispatched to the connection's method.
#include "crypto/err/err.h"
#include "ssl/ssl_local.h"

namespace {

// The role's first call: the method's handshake becomes the connection's handshake step.
void enter_role(SSL* s, bool server) {
  s->is_server = server ? 1 : 0;
  // A new role starts with neither direction closed; a leftover bit would make SSL_read return 0
  // or SSL_write fail at once.
  s->shutdown = 0;
  s->state = server ? SSL_ST_BEFORE_ACCEPT : SSL_ST_BEFORE_CONNECT;
  // A non-null step marks the role as chosen: reading, peeking, writing and shutting down refuse
  // to run until it is set.
  s->handshake_step = server ? s->method->accept : s->method->connect;
  ssl_clear_cipher_state(s);
}

}  // namespace

extern "C" KESTRAV_API int SSL_connect(SSL* s) {
  if (s == nullptr) return -1;
  // The role is entered once. Later calls, such as a retry after a wait, skip this and continue
  // from the state the handshake had reached.
  if (s->handshake_step == nullptr) enter_role(s, false);
  return s->method->connect(s);
}

extern "C" KESTRAV_API int SSL_accept(SSL* s) {
  if (s == nullptr) return -1;
  // The client tables hold ssl_undefined_function as accept, so with them this call queues an
  // error and returns 0.
  if (s->handshake_step == nullptr) enter_role(s, true);
  return s->method->accept(s);
}

extern "C" KESTRAV_API int SSL_read(SSL* s, void* buffer, int length) {
  // A null buffer is accepted when the length is 0.
  if (s == nullptr || (buffer == nullptr && length > 0)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_READ, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (s->handshake_step == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_READ, SSL_R_UNINITIALIZED);
    return -1;
  }
  if (s->shutdown & SSL_RECEIVED_SHUTDOWN) {
    // Clears any wait left by an earlier call, as the peer's close is not something to wait for.
    // The 0 lets SSL_get_error look for an orderly close.
    s->io_wait = SSL_NOTHING;
    return 0;
  }
  return s->method->read(s, buffer, length);
}

extern "C" KESTRAV_API int SSL_peek(SSL* s, void* buffer, int length) {
  if (s == nullptr || (buffer == nullptr && length > 0)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_PEEK, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (s->handshake_step == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_PEEK, SSL_R_UNINITIALIZED);
    return -1;
  }
  if (s->shutdown & SSL_RECEIVED_SHUTDOWN) return 0;
  return s->method->peek(s, buffer, length);
}

extern "C" KESTRAV_API int SSL_write(SSL* s, const void* buffer, int length) {
  if (s == nullptr || (buffer == nullptr && length > 0)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_WRITE, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (s->handshake_step == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_WRITE, SSL_R_UNINITIALIZED);
    return -1;
  }
  // Only our own close stops writing; having received the peer's close does not. Unlike the read
  // case this is an error, -1 with a queued reason.
  if (s->shutdown & SSL_SENT_SHUTDOWN) {
    s->io_wait = SSL_NOTHING;
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_WRITE, SSL_R_PROTOCOL_IS_SHUTDOWN);
    return -1;
  }
  return s->method->write(s, buffer, length);
}

extern "C" KESTRAV_API int SSL_pending(const SSL* s) {
  if (s == nullptr) return 0;
  // Needs no chosen role, unlike the calls that move data.
  return s->method->pending(s);
}

extern "C" KESTRAV_API int SSL_shutdown(SSL* s) {
  // A null connection and one with no role yet both report SSL_R_UNINITIALIZED.
  if (s == nullptr || s->handshake_step == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SHUTDOWN, SSL_R_UNINITIALIZED);
    return -1;
  }
  // In the middle of a handshake there is nothing to close yet.
  if (s->state & SSL_ST_INIT) return 1;
  return s->method->shutdown(s);
}
