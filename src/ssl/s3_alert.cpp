// Alerts: queueing and sending them, the closure exchange, and renegotiation requests.
#include "crypto/bio/bio.h"
#include "ssl/s3_record.h"

namespace {

constexpr int kInfoWriteAlert = 0x4008;

}  // namespace

void ssl3_queue_alert(SSL* s, int level, int description) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  // SSL 3.0 has no protocol-version alert; its map sends a handshake failure for it, and
  // so does a TLS connection that fell to SSL 3.0 when the server answered in it.
  if (s->version == SSL3_VERSION && description == SSL_AD_PROTOCOL_VERSION)
    description = SSL_AD_HANDSHAKE_FAILURE;
  const int wire = s->method->enc_method->alert_map(description);
  if (wire < 0) return;
  if (level == SSL3_AL_FATAL) {
    s3->fatal = 1;
    // A session that saw a fatal alert is never offered again, cached or not.
    if (s->session != nullptr) {
      ssl_cache_remove(s->ctx, s->session);
      s->session->not_resumable = 1;
    }
  }
  s3->alert_dispatch = 1;
  s3->send_alert[0] = static_cast<unsigned char>(level);
  s3->send_alert[1] = static_cast<unsigned char>(wire);
  if (s3->write_buffer.left == 0) s->method->dispatch_alert(s);
}

int ssl3_dispatch_alert(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3->write_buffer.buffer == nullptr && !ssl3_setup_buffers(s)) return -1;
  s3->alert_dispatch = 0;
  const int result = do_ssl3_write(s, SSL3_RT_ALERT, s3->send_alert, 2, 0);
  if (result <= 0) {
    s3->alert_dispatch = 1;
    return result;
  }
  if (s3->send_alert[0] == SSL3_AL_FATAL) BIO_ctrl(s->write_channel, BIO_CMD_FLUSH, 0, nullptr);
  ssl3_info(s, kInfoWriteAlert, (s3->send_alert[0] << 8) | s3->send_alert[1]);
  return result;
}

int ssl3_shutdown(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s->quiet_shutdown != 0 || s->state == SSL_ST_BEFORE) {
    s->shutdown = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
    return 1;
  }
  if ((s->shutdown & SSL_SENT_SHUTDOWN) == 0) {
    s->shutdown |= SSL_SENT_SHUTDOWN;
    ssl3_queue_alert(s, SSL3_AL_WARNING, SSL_AD_CLOSE_NOTIFY);
  } else if (s3->alert_dispatch != 0) {
    s->method->dispatch_alert(s);
  } else if ((s->shutdown & SSL_RECEIVED_SHUTDOWN) == 0) {
    s->method->read_bytes(s, 0, nullptr, 0, 0);
  }
  return s->shutdown == (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN) && s3->alert_dispatch == 0 ? 1 : 0;
}

int ssl3_renegotiate(SSL* s) {
  if (s->handshake_step == nullptr) return 1;
  if ((s->v3_state->flags & SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS) != 0) return 0;
  s->v3_state->renegotiate = 1;
  return 1;
}

int ssl3_renegotiate_check(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3->renegotiate == 0 || s3->read_buffer.left != 0 || s3->write_buffer.left != 0 ||
      (s->state & SSL_ST_INIT) != 0) {
    return 0;
  }
  s->state = SSL_ST_RENEGOTIATE;
  s3->renegotiate = 0;
  ++s3->num_renegotiations;
  ++s3->total_renegotiations;
  return 1;
}
