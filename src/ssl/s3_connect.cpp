// The SSL 3.0/TLS client handshake driver: a resumable state machine. Every call runs steps
// until the handshake completes, fails, or a channel must be retried; the next call goes on
// in the state it stopped in.
#include <cstdint>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"
#include "ssl/s3_client.h"

namespace {

// Drives the client side of a handshake, one state per pass. ssl3_connect loops over run_state,
// which calls the step for s->state and, when that succeeds, stores the state to run next; a
// result of zero or less ends the loop. A full handshake runs through the server's messages, then
// the client's key exchange, change cipher spec and finished, and last the server's finished. A
// resumed one jumps from the server hello to the server's finished and sends the client's own
// after it. start_handshake and finish_handshake set up and release what lasts for one handshake.
constexpr int kHandshakeBufferSize = 16384;

// The start of a handshake: buffers, the hashes, the first state. 1 or -1.
int start_handshake(SSL* s) {
  s->is_server = 0;
  ssl3_info(s, SSL_CB_HANDSHAKE_START, 1);
  // The high byte is the major version: 0x0300 and 0x0301 both give 3 and pass, while 0x0002 gives
  // 0 and is refused.
  if ((s->version >> 8) != SSL3_VERSION_MAJOR) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CONNECT, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  s->type = SSL_TYPE_CLIENT;
  // A buffer left by an earlier, unfinished start is used again. A new one is stored in s only
  // after it has grown, so s does not hold a buffer without its space.
  if (s->handshake_buffer == nullptr) {
    BUF_MEM* buffer = BUF_MEM_new();
    if (buffer == nullptr || !BUF_MEM_grow(buffer, kHandshakeBufferSize)) {
      BUF_MEM_destroy(buffer);
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CONNECT, ERR_R_BUF_LIB);
      return -1;
    }
    s->handshake_buffer = buffer;
  }
  if (!ssl3_setup_buffers(s) || !ssl_init_wbio_buffer(s, 0)) return -1;
  // The hashes must start before the client hello is sent, because the finished messages cover the
  // handshake from that hello on.
  ssl3_init_finish_hash(s);
  s->state = SSL3_ST_CW_CLNT_HELLO_A;
  ++s->ctx->stats.connect;
  s->handshake_length = 0;
  return 1;
}

// The end of a completed handshake. Returns 1.
int finish_handshake(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  // Must go before another handshake on this connection: setup_key_block returns early while
  // key_block_length is nonzero, so a block left here would give the old keys again.
  ssl3_cleanup_key_block(s);
  BUF_MEM_destroy(s->handshake_buffer);
  // Null makes start_handshake allocate a fresh buffer for a renegotiation.
  s->handshake_buffer = nullptr;
  s->handshake_message = nullptr;
  if ((s3->flags & SSL3_FLAGS_POP_BUFFER) == 0) ssl_free_write_buffer(s);
  s->handshake_length = 0;
  s->new_session = 0;
  ssl_cache_new_session(s, SSL_SESS_CACHE_CLIENT);
  if (s->session_reused != 0) ++s->ctx->stats.hit;
  s->handshake_step = ssl3_connect;
  ++s->ctx->stats.connect_good;
  // Reported last, when the counters and the session cache are already up to date.
  ssl3_info(s, SSL_CB_HANDSHAKE_DONE, 1);
  return 1;
}

// One state's step. Returns 1 to go on, or the call's result (<= 0, or 1 when done) with
// *stop set.
int run_state(SSL* s, bool* stop, bool* skipped) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  SSL3_HANDSHAKE_STATE& h = s3->handshake;
  const SSL_CRYPTO_METHOD* enc = s->method->enc_method;
  int ret = 1;
  switch (s->state) {
    case SSL_ST_RENEGOTIATE:
      // Marks a renegotiation until finish_handshake clears it; from here on it starts like a
      // first handshake.
      s->new_session = 1;
      s->state = SSL_ST_CONNECT;
      ++s->ctx->stats.connect_renegotiate;
      [[fallthrough]];
    case SSL_ST_BEFORE:
    case SSL_ST_CONNECT:
    case SSL_ST_BEFORE_CONNECT:
    case SSL_ST_OK | SSL_ST_CONNECT:
      ret = start_handshake(s);
      break;

    case SSL3_ST_CW_CLNT_HELLO_A:
    case SSL3_ST_CW_CLNT_HELLO_B:
      s->shutdown = 0;
      ret = ssl3_client_hello(s);
      // On failure or retry the state and handshake_length stay as the step left them, so the next
      // call can go on with the same message. The later steps follow the same pattern and reset
      // the length only after success.
      if (ret <= 0) break;
      s->state = SSL3_ST_CR_SRVR_HELLO_A;
      s->handshake_length = 0;
      // The client's next messages go out together.
      if (s->write_channel != s->buffer_channel) {
        // Puts the buffer in front of the channel, so writes gather there until SSL3_ST_CW_FLUSH.
        // The test above keeps a buffer that is already in front from being chained to itself.
        s->write_channel = BIO_chain_push(s->buffer_channel, s->write_channel);
      }
      break;

    case SSL3_ST_CR_SRVR_HELLO_A:
    case SSL3_ST_CR_SRVR_HELLO_B:
      ret = ssl3_get_server_hello(s);
      if (ret <= 0) break;
      if (s->session_reused != 0) {
        s->state = SSL3_ST_CR_FINISHED_A;
        // A resumed session's keys are known now: the server's change cipher spec is next.
        s3->expect_ccs = 1;
      } else {
        s->state = SSL3_ST_CR_CERT_A;
      }
      s->handshake_length = 0;
      break;

    case SSL3_ST_CR_CERT_A:
    case SSL3_ST_CR_CERT_B:
      // A suite without authentication has no server certificate to read. The state still
      // advances, but the step is marked skipped so that no progress is reported for it.
      if ((h.new_cipher->algorithms & SSL_AUTH_NULL) == 0) {
        ret = ssl3_get_server_certificate(s);
        if (ret <= 0) break;
      } else {
        *skipped = true;
      }
      s->state = SSL3_ST_CR_KEY_EXCH_A;
      s->handshake_length = 0;
      break;

    case SSL3_ST_CR_KEY_EXCH_A:
    case SSL3_ST_CR_KEY_EXCH_B:
      ret = ssl3_get_key_exchange(s);
      if (ret <= 0) break;
      s->state = SSL3_ST_CR_CERT_REQ_A;
      s->handshake_length = 0;
      // Checked only now because the suite may take its key from the certificate or from the key
      // exchange, and both have been handled by this point.
      if (!ssl3_check_cert_and_algorithm(s)) ret = -1;
      break;

    case SSL3_ST_CR_CERT_REQ_A:
    case SSL3_ST_CR_CERT_REQ_B:
      ret = ssl3_get_certificate_request(s);
      if (ret <= 0) break;
      s->state = SSL3_ST_CR_SRVR_DONE_A;
      s->handshake_length = 0;
      break;

    case SSL3_ST_CR_SRVR_DONE_A:
    case SSL3_ST_CR_SRVR_DONE_B:
      ret = ssl3_get_server_done(s);
      if (ret <= 0) break;
      // Any nonzero cert_request leads to the client certificate step, but only the value 1 leads
      // on to a certificate verify after the key exchange.
      s->state = h.cert_request != 0 ? SSL3_ST_CW_CERT_A : SSL3_ST_CW_KEY_EXCH_A;
      s->handshake_length = 0;
      break;

    case SSL3_ST_CW_CERT_A:
    case SSL3_ST_CW_CERT_B:
    case SSL3_ST_CW_CERT_C:
    case SSL3_ST_CW_CERT_D:
      ret = ssl3_send_client_certificate(s);
      if (ret <= 0) break;
      s->state = SSL3_ST_CW_KEY_EXCH_A;
      s->handshake_length = 0;
      break;

    case SSL3_ST_CW_KEY_EXCH_A:
    case SSL3_ST_CW_KEY_EXCH_B:
      ret = ssl3_send_client_key_exchange(s);
      if (ret <= 0) break;
      if (h.cert_request == 1) {
        s->state = SSL3_ST_CW_CERT_VRFY_A;
      } else {
        s->state = SSL3_ST_CW_CHANGE_A;
        s3->change_cipher_spec = 0;
      }
      s->handshake_length = 0;
      break;

    case SSL3_ST_CW_CERT_VRFY_A:
    case SSL3_ST_CW_CERT_VRFY_B:
      ret = ssl3_send_client_verify(s);
      if (ret <= 0) break;
      s->state = SSL3_ST_CW_CHANGE_A;
      s->handshake_length = 0;
      s3->change_cipher_spec = 0;
      break;

    case SSL3_ST_CW_CHANGE_A:
    case SSL3_ST_CW_CHANGE_B:
      ret = ssl3_send_change_cipher_spec(s, SSL3_ST_CW_CHANGE_A, SSL3_ST_CW_CHANGE_B);
      if (ret <= 0) break;
      s->state = SSL3_ST_CW_FINISHED_A;
      s->handshake_length = 0;
      // setup_key_block looks up its algorithms from the session's cipher and compression id, so
      // both are set first. The new write keys go in after the change cipher spec has been sent
      // under the old protection and before the finished message, which must be the first under
      // the new.
      s->session->cipher = h.new_cipher;
      s->session->compression_id = h.new_compression != nullptr ? h.new_compression->id : 0;
      if (!enc->setup_key_block(s) || !enc->change_cipher_state(s, SSL3_CHANGE_CIPHER_CLIENT_WRITE)) {
        ret = -1;
      }
      break;

    case SSL3_ST_CW_FINISHED_A:
    case SSL3_ST_CW_FINISHED_B:
      ret = ssl3_send_finished(s, SSL3_ST_CW_FINISHED_A, SSL3_ST_CW_FINISHED_B, enc->client_label,
                               enc->client_label_length);
      if (ret <= 0) break;
      s->state = SSL3_ST_CW_FLUSH;
      s3->flags &= ~SSL3_FLAGS_POP_BUFFER;
      // In a resumed handshake the server's finished has already been read, so the client's ends
      // it. In a full one the server's is still to come. The flush state lies between in both
      // cases.
      if (s->session_reused != 0) {
        h.next_state = SSL_ST_OK;
      } else {
        h.next_state = SSL3_ST_CR_FINISHED_A;
        // The server answers the client's finished with its change cipher spec.
        s3->expect_ccs = 1;
      }
      s->handshake_length = 0;
      break;

    case SSL3_ST_CW_FLUSH:
      if (BIO_ctrl(s->write_channel, BIO_CMD_WPENDING, 0, nullptr) > 0) {
        // io_wait tells the caller what a stopped call was waiting for. On failure it stays at
        // SSL_WRITING and the state stays here, so the next call tries the flush again.
        s->io_wait = SSL_WRITING;
        if (BIO_ctrl(s->write_channel, BIO_CMD_FLUSH, 0, nullptr) <= 0) {
          ret = -1;
          break;
        }
        s->io_wait = SSL_NOTHING;
      }
      s->state = h.next_state;
      break;

    case SSL3_ST_CR_FINISHED_A:
    case SSL3_ST_CR_FINISHED_B:
      ret = ssl3_get_finished(s, SSL3_ST_CR_FINISHED_A, SSL3_ST_CR_FINISHED_B);
      if (ret <= 0) break;
      // The mirror of next_state above: a resumed handshake still owes the client's change cipher
      // spec and finished, a full one is complete.
      s->state = s->session_reused != 0 ? SSL3_ST_CW_CHANGE_A : SSL_ST_OK;
      s->handshake_length = 0;
      break;

    case SSL_ST_OK:
      *stop = true;
      return finish_handshake(s);

    default:
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CONNECT, SSL_R_UNKNOWN_STATE);
      ret = -1;
      break;
  }
  if (ret <= 0) *stop = true;
  return ret;
}

}  // namespace

// Returns -1 so that a step can report and leave in one statement. A negative alert records the
// error without queuing an alert, as ssl3_get_ecdh_params does when it cannot make the key.
int ssl3_step_fail(SSL* s, int function, int reason, int alert) {
  KV_ERR(ERR_LIB_SSL, function, reason);
  if (alert >= 0) ssl3_queue_alert(s, SSL3_AL_FATAL, alert);
  return -1;
}

// A suite without the EXPORT40 flag gets 1024 even when it is no export suite, so the answer has
// meaning only for export suites.
int ssl3_export_key_limit(const SSL_CIPHER& suite) {
  return (suite.strength_flags & SSL_CLASS_EXPORT40) != 0 ? 512 : 1024;
}

int ssl3_connect(SSL* s) {
  const auto now = static_cast<std::uint32_t>(platform::current_time());
  // The time is mixed into the random pool with an entropy estimate of 0, so it does not count
  // towards seeding.
  RAND_add(&now, sizeof now, 0);
  // Old errors are dropped so that what is queued after a failed call belongs to this call.
  ERR_clear_queue();
  platform::socket_set_last_error(0);
  // A count, not a flag; both ways out must take it down again.
  ++s->in_handshake;
  int ret = -1;
  // A connection that is not in a handshake, or has not yet begun one, is cleared first. One
  // stopped in the middle must not be, or its progress would be lost.
  if ((s->state & SSL_ST_INIT) == 0 || (s->state & SSL_ST_BEFORE) != 0) {
    if (!SSL_clear(s)) {
      --s->in_handshake;
      ssl3_info(s, SSL_CB_CONNECT_EXIT, ret);
      return ret;
    }
  }
  for (;;) {
    const int old_state = s->state;
    bool stop = false;
    bool skipped = false;
    ret = run_state(s, &stop, &skipped);
    if (stop) break;
    // A message held over for the next step, or a skipped step, is not reported as progress.
    if (s->v3_state->handshake.reuse_message == 0 && !skipped) {
      if (s->debug != 0) {
        ret = static_cast<int>(BIO_ctrl(s->write_channel, BIO_CMD_FLUSH, 0, nullptr));
        if (ret <= 0) break;
      }
      if (s->state != old_state) {
        const int new_state = s->state;
        // The callback reads s->state, so the old state is put back for the call to show which
        // step has just ended.
        s->state = old_state;
        ssl3_info(s, SSL_CB_CONNECT_LOOP, 1);
        s->state = new_state;
      }
    }
  }
  --s->in_handshake;
  ssl3_info(s, SSL_CB_CONNECT_EXIT, ret);
  return ret;
}
