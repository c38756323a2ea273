// Reading by content type: application data to the caller, handshake bytes to the framing,
// and the records the layer acts on itself (alerts, change cipher spec, hello requests).
#include <cstdio>
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "ssl/s3_record.h"

namespace {

// Serves reads of one content type from the current record and deals with records of other types
// on the way. ssl3_read_bytes loops: it fetches a record when none is left, hands over matching
// data, or gathers handshake and alert bytes into small fragments and acts on them once they are
// complete. It can start a handshake step, which reads its own messages through this same
// function, so in_handshake and in_read_app_data tell the nested calls apart. A change cipher spec
// switches the read keys and fixes the finished value expected from the peer. ssl3_read and
// ssl3_peek enter through read_application.
constexpr unsigned long kModeAutoRetry = 0x4;
constexpr int kInfoReadAlert = 0x4004;

// A negative alert records the error only, with nothing queued for the peer.
int fail(SSL* s, int reason, int alert) {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_READ_BYTES, reason);
  if (alert >= 0) ssl3_queue_alert(s, SSL3_AL_FATAL, alert);
  return -1;
}

bool in_init(const SSL* s) { return (s->state & SSL_ST_INIT) != 0; }

// Runs the handshake step; 1 to go on, else the result to return.
int run_handshake(SSL* s, int* result) {
  // A negative result is passed on as it stands, so a handshake waiting for the transport can be
  // resumed; zero is turned into an error and -1.
  const int i = s->handshake_step(s);
  if (i < 0) {
    *result = i;
    return 0;
  }
  if (i == 0) {
    *result = fail(s, SSL_R_SSL_HANDSHAKE_FAILURE, -1);
    return 0;
  }
  return 1;
}

// After a handshake started from inside a read: unless auto-retry is set or read-ahead bytes
// wait, the caller is told to read again.
bool ask_retry(SSL* s) {
  // Bytes already read ahead would not make the transport readable again, so a caller told to wait
  // for it could wait for nothing; in that case the loop goes on.
  if ((s->mode & kModeAutoRetry) != 0 || s->v3_state->read_buffer.left != 0) return false;
  s->io_wait = SSL_READING;
  BIO* bio = s->read_channel;
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  BIO_flags_set(bio, BIO_RETRY_READ);
  return true;
}

// A record that carried nothing for the caller; too many in a row end the connection.
bool count_idle(SSL* s) { return ++s->v3_state->idle_records <= kSsl3MaxIdleRecords; }

}  // namespace

int ssl3_do_change_cipher_spec(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  // With no key block yet, the keys are made from the session's cipher and master key, so a
  // session without a master key means the message came too soon.
  if (s3->handshake.key_block == nullptr) {
    if (s->session == nullptr || s->session->master_key_length <= 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_DO_CHANGE_CIPHER_SPEC, SSL_R_CCS_RECEIVED_EARLY);
      return 0;
    }
    s3->handshake.new_cipher = s->session->cipher;
    if (!s->method->enc_method->setup_key_block(s)) return 0;
  }
  const int which = s->is_server != 0 ? SSL3_CHANGE_CIPHER_SERVER_READ : SSL3_CHANGE_CIPHER_CLIENT_READ;
  if (!s->method->enc_method->change_cipher_state(s, which)) return 0;
  const SSL_CRYPTO_METHOD* enc = s->method->enc_method;
  // The label is the peer's, since this computes what the peer's finished message must contain: a
  // server uses the client label.
  const char* label = s->is_server != 0 ? enc->client_label : enc->server_label;
  const int label_length = s->is_server != 0 ? enc->client_label_length : enc->server_label_length;
  // Taken now, before the peer's finished message is read, because ssl3_get_message adds that
  // message to the same hashes. ssl3_get_finished later compares against this value.
  const int length = enc->final_finish_mac(s, &s3->finish_md5, &s3->finish_sha1, label, label_length,
                                           s3->handshake.peer_finish_md);
  if (length <= 0) return 0;
  s3->handshake.peer_finish_md_length = length;
  return 1;
}

void ssl3_info(SSL* s, int where, int value) {
  // A callback set on the connection takes the place of the context's; the two are not both
  // called.
  SSL_INFO_CB hook = s->info_callback != nullptr ? s->info_callback : s->ctx->info_callback;
  if (hook != nullptr) hook(s, where, value);
}

int ssl3_read_bytes(SSL* s, int type, unsigned char* buffer, int length, int peek) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if ((type != 0 && type != SSL3_RT_HANDSHAKE && type != SSL3_RT_APPLICATION_DATA) ||
      (peek != 0 && type != SSL3_RT_APPLICATION_DATA)) {
    return fail(s, ERR_R_INTERNAL_ERROR, -1);
  }
  // After a fatal alert, sent or received, nothing more is read.
  if (s3->fatal != 0) return fail(s, SSL_R_PROTOCOL_IS_SHUTDOWN, -1);
  if (s3->read_buffer.buffer == nullptr && !ssl3_setup_buffers(s)) return -1;

  // Header bytes gathered while no handshake was running are handed to the framing first, or the
  // message would lose its start. If 4 are held and 3 are asked for, 3 are copied and the last one
  // moves to the front for the next call.
  if (type == SSL3_RT_HANDSHAKE && s3->handshake_fragment_length > 0 && length > 0) {
    unsigned int n = 0;
    while (n < s3->handshake_fragment_length && static_cast<int>(n) < length) {
      buffer[n] = s3->handshake_fragment[n];
      ++n;
    }
    for (unsigned int k = n; k < s3->handshake_fragment_length; ++k)
      s3->handshake_fragment[k - n] = s3->handshake_fragment[k];
    s3->handshake_fragment_length -= n;
    return static_cast<int>(n);
  }
  // A read outside the handshake code must complete a pending handshake first. The in_handshake
  // test keeps the handshake's own reads from starting it again.
  if (s->in_handshake == 0 && in_init(s)) {
    int result = 0;
    if (!run_handshake(s, &result)) return result;
  }

  SSL3_READ_RECORD& rr = s3->read_record;
  for (;;) {
    s->io_wait = SSL_NOTHING;
    // A record with bytes left is used up before another is fetched; a body only partly received
    // must be continued.
    if (rr.length == 0 || s->read_state == SSL_RS_BODY) {
      const int got = ssl3_get_record(s);
      if (got <= 0) return got;
    }
    // From the change cipher spec until ssl3_get_finished clears the flag, only handshake records
    // may follow.
    if (s3->change_cipher_spec != 0 && rr.type != SSL3_RT_HANDSHAKE) {
      return fail(s, SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, SSL_AD_UNEXPECTED_MESSAGE);
    }
    if ((s->shutdown & SSL_RECEIVED_SHUTDOWN) != 0) {
      rr.length = 0;
      s->io_wait = SSL_NOTHING;
      return 0;
    }

    // Type 0 asks for no data (a closure waiting for the peer's): a peer's record of type 0
    // is never its answer, or it would stay unread and block the wait.
    if (type != 0 && rr.type == type) {
      // During a handshake, application data is accepted only if a read cipher is already in
      // place, as it is when renegotiating.
      if (in_init(s) && type == SSL3_RT_APPLICATION_DATA && s->read_cipher_ctx == nullptr) {
        return fail(s, SSL_R_APP_DATA_IN_HANDSHAKE, SSL_AD_UNEXPECTED_MESSAGE);
      }
      if (length <= 0) return length;
      // At most one record is served per call: asking for 10 bytes of a 25-byte record returns 10
      // and leaves 15 at offset 10. Asking for 100 returns 25.
      const unsigned int n =
          static_cast<unsigned int>(length) < rr.length ? static_cast<unsigned int>(length) : rr.length;
      std::memcpy(buffer, rr.data + rr.offset, n);
      // A peek leaves length and offset alone, so the next read sees the same bytes.
      if (peek == 0) {
        rr.length -= n;
        rr.offset += n;
        if (rr.length == 0) {
          s->read_state = SSL_RS_HEADER;
          rr.offset = 0;
        }
      }
      // Delivered data ends the run of idle records, so the limit applies only to records in a
      // row.
      s3->idle_records = 0;
      return static_cast<int>(n);
    }

    // Fragments of handshake headers and alerts gather across records.
    unsigned char* fragment = nullptr;
    unsigned int* fragment_length = nullptr;
    unsigned int fragment_size = 0;
    if (rr.type == SSL3_RT_HANDSHAKE) {
      fragment = s3->handshake_fragment;
      fragment_length = &s3->handshake_fragment_length;
      fragment_size = sizeof s3->handshake_fragment;
    } else if (rr.type == SSL3_RT_ALERT) {
      fragment = s3->alert_fragment;
      fragment_length = &s3->alert_fragment_length;
      fragment_size = sizeof s3->alert_fragment;
    }
    if (fragment != nullptr) {
      while (rr.length > 0 && *fragment_length < fragment_size) {
        fragment[(*fragment_length)++] = rr.data[rr.offset++];
        --rr.length;
      }
      // Still incomplete, so the rest must come from a later record: an alert split into two
      // one-byte records is acted on after the second.
      if (*fragment_length < fragment_size) continue;
    }

    // A hello request.
    if (s->is_server == 0 && s3->handshake_fragment_length >= 4 && s3->handshake_fragment[0] == 0 &&
        s->session != nullptr && s->session->cipher != nullptr) {
      // Emptied before the checks so that the request is consumed on each path; the bytes
      // themselves stay readable below.
      s3->handshake_fragment_length = 0;
      if (s3->handshake_fragment[1] != 0 || s3->handshake_fragment[2] != 0 ||
          s3->handshake_fragment[3] != 0) {
        return fail(s, SSL_R_BAD_HELLO_REQUEST, SSL_AD_DECODE_ERROR);
      }
      // A new handshake starts only from the settled state, if renegotiation is permitted and none
      // is pending. Otherwise the request is ignored but counted, so a stream of them ends the
      // connection.
      if (s->state == SSL_ST_OK && (s3->flags & SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS) == 0 &&
          s3->renegotiate == 0) {
        s3->renegotiate = 1;
        if (s->method->renegotiate_check(s) != 0) {
          int result = 0;
          if (!run_handshake(s, &result)) return result;
          if (ask_retry(s)) return -1;
        }
      } else if (!count_idle(s)) {
        return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
      }
      continue;
    }

    if (s3->alert_fragment_length >= 2) {
      const int level = s3->alert_fragment[0];
      const int description = s3->alert_fragment[1];
      // Reset first, so the next alert is gathered from an empty fragment whatever happens to this
      // one.
      s3->alert_fragment_length = 0;
      // Level and description share one value: level 2 with description 40 gives 2 × 256 + 40 =
      // 552.
      ssl3_info(s, kInfoReadAlert, (level << 8) | description);
      if (level == SSL3_AL_WARNING) {
        s3->warn_alert = description;
        // The peer's orderly close: the result is 0 and the shutdown flag makes later reads return
        // 0 as well.
        if (description == SSL_AD_CLOSE_NOTIFY) {
          s->shutdown |= SSL_RECEIVED_SHUTDOWN;
          return 0;
        }
        if (!count_idle(s)) return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
        continue;
      }
      if (level == SSL3_AL_FATAL) {
        s->io_wait = SSL_NOTHING;
        s3->fatal_alert = description;
        // This flag makes every later call fail at the top of the function.
        s3->fatal = 1;
        KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_READ_BYTES, SSL_AD_REASON_OFFSET + description);
        // The description is a single byte, so at most three digits and the terminator are
        // written.
        char number[16];
        std::snprintf(number, sizeof number, "%d", description);
        ERR_attach_strings(2, "SSL alert number ", number);
        s->shutdown |= SSL_RECEIVED_SHUTDOWN;
        if (s->session != nullptr) {
          // A session that ended in a fatal alert is taken out of the cache and marked, so it is
          // not offered for resumption.
          ssl_cache_remove(s->ctx, s->session);
          s->session->not_resumable = 1;
        }
        return 0;
      }
      return fail(s, SSL_R_UNKNOWN_ALERT_TYPE, SSL_AD_ILLEGAL_PARAMETER);
    }

    // Placed after the alert handling, so a side that has sent its own close still notices the
    // peer's; other records are dropped here.
    if ((s->shutdown & SSL_SENT_SHUTDOWN) != 0) {
      s->io_wait = SSL_NOTHING;
      rr.length = 0;
      return 0;
    }

    if (rr.type == SSL3_RT_CHANGE_CIPHER_SPEC) {
      // The message must be a record of its own holding exactly one byte of value 1.
      if (rr.length != 1 || rr.offset != 0 || rr.data[0] != 1) {
        return fail(s, SSL_R_BAD_CHANGE_CIPHER_SPEC, SSL_AD_ILLEGAL_PARAMETER);
      }
      // Taken only where the handshake waits for one: anywhere else it would switch the
      // read side to keys the handshake has not settled.
      if (s3->expect_ccs == 0 || s3->handshake.new_cipher == nullptr) {
        return fail(s, SSL_R_CCS_RECEIVED_EARLY, SSL_AD_UNEXPECTED_MESSAGE);
      }
      rr.length = 0;
      // Cleared on use, so a second change cipher spec is refused until the handshake expects one
      // again.
      s3->expect_ccs = 0;
      s3->change_cipher_spec = 1;
      if (!ssl3_do_change_cipher_spec(s)) return -1;
      continue;
    }

    if (s3->handshake_fragment_length >= 4 && s->in_handshake == 0) {
      // After its handshake a client takes only a hello request (above) from the server: any
      // other message would start a handshake the client never asked for.
      if (s->is_server == 0 && (s->state & SSL_ST_MASK) == SSL_ST_OK) {
        s3->handshake_fragment_length = 0;
        return fail(s, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE);
      }
      if ((s->state & SSL_ST_MASK) == SSL_ST_OK && (s3->flags & SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS) == 0) {
        // The four gathered bytes stay in the fragment, where the handshake's first read picks
        // them up.
        s->state = s->is_server != 0 ? SSL_ST_ACCEPT : SSL_ST_CONNECT;
        s->new_session = 1;
      }
      int result = 0;
      if (!run_handshake(s, &result)) return result;
      if (ask_retry(s)) return -1;
      continue;
    }

    switch (rr.type) {
      case SSL3_RT_CHANGE_CIPHER_SPEC:
      case SSL3_RT_ALERT:
      case SSL3_RT_HANDSHAKE:
        // A handshake record gets here when a handshake is already running and the caller asked
        // for another type.
        return fail(s, ERR_R_INTERNAL_ERROR, SSL_AD_UNEXPECTED_MESSAGE);
      case SSL3_RT_APPLICATION_DATA:
        // Application data met by a handshake that a read started, in a renegotiation and within
        // these states, is left in the record. The value 2 tells read_application to come back for
        // it; in other cases the data is an error.
        if (s3->in_read_app_data != 0 && s3->total_renegotiations != 0 &&
            ((s->state & SSL_ST_CONNECT) != 0 ? (s->state >= 0x1110 && s->state <= 0x1120)
                                              : (s->state >= 0x2110 && s->state <= 0x2120))) {
          s3->in_read_app_data = 2;
          return -1;
        }
        return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
      default:
        if (s->version != TLS1_VERSION) return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
        // An unknown record type is skipped under this version, but it counts as idle.
        rr.length = 0;
        if (!count_idle(s)) return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
        continue;
    }
  }
}

int ssl3_pending(const SSL* s) {
  // A body still being received is not reported, and neither are the bytes of other record types.
  if (s->read_state == SSL_RS_BODY || s->v3_state == nullptr) return 0;
  const SSL3_READ_RECORD& rr = s->v3_state->read_record;
  return rr.type == SSL3_RT_APPLICATION_DATA ? static_cast<int>(rr.length) : 0;
}

namespace {

int read_application(SSL* s, void* buffer, int length, int peek) {
  // Cleared so that an error code seen after the call does not stem from earlier socket work.
  platform::socket_set_last_error(0);
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3->renegotiate != 0) ssl3_renegotiate_check(s);
  s3->in_read_app_data = 1;
  int result =
      ssl3_read_bytes(s, SSL3_RT_APPLICATION_DATA, static_cast<unsigned char*>(buffer), length, peek);
  if (result == -1 && s3->in_read_app_data == 2) {
    // The handshake stopped on application data that is still in the record. Raising in_handshake
    // makes the second call skip the handshake step and deliver those bytes; it must be lowered
    // again afterwards, or later reads would never run a pending handshake.
    ++s->in_handshake;
    result = ssl3_read_bytes(s, SSL3_RT_APPLICATION_DATA, static_cast<unsigned char*>(buffer), length, peek);
    --s->in_handshake;
  }
  // The read is over: application data that arrives in a handshake run from a write is
  // not the caller's to read.
  s3->in_read_app_data = 0;
  return result;
}

}  // namespace

int ssl3_read(SSL* s, void* buffer, int length) { return read_application(s, buffer, length, 0); }
int ssl3_peek(SSL* s, void* buffer, int length) { return read_application(s, buffer, length, 1); }
