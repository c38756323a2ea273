// The SSL 2.0 client's handshake driver: from the client hello to the server's finished
// message, the client master key for a new session, a resumed session straight to
// encryption.
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"
#include "ssl/s2/s2_local.h"

namespace {

constexpr int kCbHandshakeStart = 0x10;
constexpr int kCbHandshakeDone = 0x20;
constexpr int kCbConnectLoop = 0x1001;
constexpr int kCbConnectExit = 0x1002;

// The start of a handshake: the handshake buffer, the first state. 1, or 0.
int start(SSL* s, SSL_INFO_CB hook) {
  s->is_server = 0;
  if (hook != nullptr) hook(s, kCbHandshakeStart, 1);
  s->version = SSL2_VERSION;
  s->type = SSL_TYPE_CLIENT;
  BUF_MEM* buffer = s->handshake_buffer;
  if (buffer == nullptr && (buffer = BUF_MEM_new()) == nullptr) return 0;
  if (!BUF_MEM_grow(buffer, SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER)) {
    if (buffer != s->handshake_buffer) BUF_MEM_destroy(buffer);
    return 0;
  }
  s->handshake_buffer = buffer;
  s->handshake_length = 0;
  s->state = SSL2_ST_SEND_CLIENT_HELLO_A;
  ++s->ctx->stats.connect;
  s->handshake_step = ssl2_connect;
  return 1;
}

// One step of the handshake from the current state: 1 to go on, else the result to return.
int step(SSL* s, SSL_INFO_CB hook, int* result) {
  int ret = 1;
  switch (s->state) {
    case SSL_ST_BEFORE:
    case SSL_ST_CONNECT:
    case SSL_ST_BEFORE_CONNECT:
    case SSL_ST_OK | SSL_ST_CONNECT:
      if (!start(s, hook)) ret = -1;
      break;
    case SSL2_ST_SEND_CLIENT_HELLO_A:
    case SSL2_ST_SEND_CLIENT_HELLO_B:
      s->shutdown = 0;
      ret = ssl2_client_hello(s);
      if (ret > 0) s->state = SSL2_ST_GET_SERVER_HELLO_A;
      break;
    case SSL2_ST_GET_SERVER_HELLO_A:
    case SSL2_ST_GET_SERVER_HELLO_B:
      ret = ssl2_get_server_hello(s);
      if (ret > 0)
        s->state =
            s->session_reused != 0 ? SSL2_ST_CLIENT_START_ENCRYPTION : SSL2_ST_SEND_CLIENT_MASTER_KEY_A;
      break;
    case SSL2_ST_SEND_CLIENT_MASTER_KEY_A:
    case SSL2_ST_SEND_CLIENT_MASTER_KEY_B:
      ret = ssl2_client_master_key(s);
      if (ret > 0) s->state = SSL2_ST_CLIENT_START_ENCRYPTION;
      break;
    case SSL2_ST_CLIENT_START_ENCRYPTION:
      if (!ssl2_enc_init(s)) {
        ret = -1;
        break;
      }
      s->v2_state->clear_text = 0;
      s->state = SSL2_ST_SEND_CLIENT_FINISHED_A;
      break;
    case SSL2_ST_SEND_CLIENT_FINISHED_A:
    case SSL2_ST_SEND_CLIENT_FINISHED_B:
      ret = ssl2_client_finished(s);
      if (ret > 0) s->state = SSL2_ST_GET_SERVER_VERIFY_A;
      break;
    case SSL2_ST_GET_SERVER_VERIFY_A:
    case SSL2_ST_GET_SERVER_VERIFY_B:
      ret = ssl2_get_server_verify(s);
      if (ret > 0) s->state = SSL2_ST_GET_SERVER_FINISHED_A;
      break;
    case SSL2_ST_GET_SERVER_FINISHED_A:
    case SSL2_ST_GET_SERVER_FINISHED_B:
      // Ends in the done state, or in answering a certificate request, whose type byte
      // stays in the handshake buffer.
      ret = ssl2_get_server_finished(s);
      if (ret <= 0) break;
      return 1;
    case SSL2_ST_SEND_CLIENT_CERTIFICATE_A:
    case SSL2_ST_SEND_CLIENT_CERTIFICATE_B:
    case SSL2_ST_SEND_CLIENT_CERTIFICATE_C:
    case SSL2_ST_SEND_CLIENT_CERTIFICATE_D:
    case SSL2_ST_X509_GET_CLIENT_CERTIFICATE:
      ret = ssl2_client_certificate(s);
      if (ret > 0) s->state = SSL2_ST_GET_SERVER_FINISHED_A;
      break;
    case SSL_ST_OK:
      BUF_MEM_destroy(s->handshake_buffer);
      s->handshake_buffer = nullptr;
      s->handshake_length = 0;
      ssl_cache_new_session(s, 1);
      if (s->session_reused != 0) ++s->ctx->stats.hit;
      ++s->ctx->stats.connect_good;
      if (hook != nullptr) hook(s, kCbHandshakeDone, 1);
      *result = 1;
      return 0;
    default:
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_CONNECT, SSL_R_UNKNOWN_STATE);
      *result = -1;
      return -2;
  }
  if (ret <= 0) {
    *result = ret;
    return 0;
  }
  // Every message starts with an empty handshake buffer.
  s->handshake_length = 0;
  return 1;
}

}  // namespace

int ssl2_connect(SSL* s) {
  const long now = ssl_time_now();
  RAND_add(&now, sizeof now, 0);
  ERR_clear_queue();
  platform::socket_set_last_error(0);
  const SSL_INFO_CB hook = s->info_callback != nullptr ? s->info_callback : s->ctx->info_callback;
  ++s->in_handshake;
  if ((s->state & SSL_ST_INIT) == 0 || (s->state & SSL_ST_BEFORE) != 0) SSL_clear(s);
  int result = -1;
  for (;;) {
    const int state = s->state;
    const int go = step(s, hook, &result);
    if (go == -2) {
      // An unknown state ends the call at once, without the exit hook.
      --s->in_handshake;
      return -1;
    }
    if (go == 0) break;
    if (hook != nullptr && s->state != state) {
      const int next = s->state;
      s->state = state;
      hook(s, kCbConnectLoop, 1);
      s->state = next;
    }
  }
  --s->in_handshake;
  if (hook != nullptr) hook(s, kCbConnectExit, result);
  return result;
}
