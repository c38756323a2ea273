// Handshake message framing: reading one whole message of an expected type, writing a
// prepared one, the change cipher spec and finished messages, and the running hashes.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"
#include "ssl/s3_record.h"

namespace {

// Moves handshake messages between the connection's handshake buffer and the record layer, and
// feeds them into two running hashes, MD5 and SHA-1. A sender prepares its message once, guarded
// by the state value, and ssl3_write_handshake then sends whatever is left; a reader takes the
// four-byte header first and the body after it. Progress is kept in handshake_length, and in
// handshake_offset for writes, so a call cut short by the transport can simply be repeated. The
// finished messages are computed from the running hashes, so the order in which bytes are hashed
// matters.
constexpr int kHeader = 4;
constexpr int kMaxFinished = 64;

// A negative alert records the error without queuing anything for the peer; the buffer failure in
// ssl3_get_message uses this.
int message_fail(SSL* s, int function, int reason, int alert, int* ok) {
  KV_ERR(ERR_LIB_SSL, function, reason);
  if (alert >= 0) ssl3_queue_alert(s, SSL3_AL_FATAL, alert);
  *ok = 0;
  return -1;
}

void tell_message(SSL* s, int write, const unsigned char* bytes, std::size_t length) {
  if (s->message_callback != nullptr) {
    s->message_callback(write, s->version, SSL3_RT_HANDSHAKE, bytes, length, s, s->message_callback_arg);
  }
}

}  // namespace

void ssl3_init_finish_hash(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  EVP_MD_CTX_cleanup(&s3->finish_md5);
  EVP_MD_CTX_cleanup(&s3->finish_sha1);
  EVP_MD_CTX_init(&s3->finish_md5);
  EVP_MD_CTX_init(&s3->finish_sha1);
  EVP_MD_CTX_set_flags(&s3->finish_md5, MD_CTX_ALLOW_NON_APPROVED);
  // A failure leaves a context without digest; every later use of it then fails.
  (void)EVP_DigestInit_ex(&s3->finish_md5, s->ctx->md5, nullptr);
  (void)EVP_DigestInit_ex(&s3->finish_sha1, s->ctx->sha1, nullptr);
}

void ssl3_update_finish_hash(SSL* s, const unsigned char* bytes, int length) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  (void)EVP_DigestUpdate(&s3->finish_md5, bytes, static_cast<std::size_t>(length));
  (void)EVP_DigestUpdate(&s3->finish_sha1, bytes, static_cast<std::size_t>(length));
}

// Returns 1 when the whole message is out, 0 when part of it remains and -1 on error. With 100
// bytes to send and 60 accepted, the offset becomes 60 and the length 40, and the repeated call
// goes on from byte 60.
int ssl3_write_handshake(SSL* s, int content_type) {
  auto* at = reinterpret_cast<unsigned char*>(s->handshake_buffer->data) + s->handshake_offset;
  const int written = ssl3_write_bytes(s, content_type, at, s->handshake_length);
  if (written < 0) return -1;
  // Only the bytes just accepted are hashed, so a message sent in pieces enters the hashes once. A
  // change cipher spec is not a handshake message and stays out.
  if (content_type == SSL3_RT_HANDSHAKE) ssl3_update_finish_hash(s, at, written);
  if (written == s->handshake_length) {
    tell_message(s, 1, reinterpret_cast<unsigned char*>(s->handshake_buffer->data),
                 static_cast<std::size_t>(s->handshake_offset + written));
    return 1;
  }
  s->handshake_offset += written;
  s->handshake_length -= written;
  return 0;
}

// Success is told by ok, not by the result, since a message with an empty body also returns 0. A
// negative type accepts any message.
long ssl3_get_message(SSL* s, int first_state, int next_state, int type, long max, int* ok) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  SSL3_HANDSHAKE_STATE& h = s3->handshake;
  auto* base = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
  // The message is still in the buffer from an earlier call, which hashed and reported it, so
  // neither is done again.
  if (h.reuse_message != 0) {
    h.reuse_message = 0;
    if (type >= 0 && h.message_type != type) {
      return message_fail(s, SSL_F_SSL3_GET_MESSAGE, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE, ok);
    }
    *ok = 1;
    s->handshake_message = base + kHeader;
    s->handshake_length = static_cast<int>(h.message_size);
    return static_cast<long>(h.message_size);
  }
  if (s->state == first_state) {
    for (;;) {
      // A short read loses nothing: handshake_length counts the header bytes held and the state
      // stays at first_state, so the next call resumes here.
      while (s->handshake_length < kHeader) {
        const int got = s->method->read_bytes(s, SSL3_RT_HANDSHAKE, base + s->handshake_length,
                                              kHeader - s->handshake_length, 0);
        if (got <= 0) {
          s->io_wait = SSL_READING;
          *ok = 0;
          return got;
        }
        s->handshake_length += got;
      }
      // A hello request with an empty body, between messages: dropped, and not hashed.
      if (s->is_server == 0 && base[0] == 0 && base[1] == 0 && base[2] == 0 && base[3] == 0) {
        s->handshake_length = 0;
        tell_message(s, 0, base, kHeader);
        continue;
      }
      break;
    }
    if (type >= 0 && base[0] != type) {
      return message_fail(s, SSL_F_SSL3_GET_MESSAGE, SSL_R_UNEXPECTED_MESSAGE, SSL_AD_UNEXPECTED_MESSAGE, ok);
    }
    h.message_type = base[0];
    // Three bytes, most significant first: 0, 1, 2 gives 258.
    const unsigned long length =
        (static_cast<unsigned long>(base[1]) << 16) | (static_cast<unsigned long>(base[2]) << 8) | base[3];
    // Checked before the buffer grows, so the peer's length field cannot ask for more memory than
    // the caller allows.
    if (length > static_cast<unsigned long>(max)) {
      return message_fail(s, SSL_F_SSL3_GET_MESSAGE, SSL_R_EXCESSIVE_MESSAGE_SIZE, SSL_AD_ILLEGAL_PARAMETER,
                          ok);
    }
    if (length > 0x7FFFFFFFUL - kHeader ||
        !BUF_MEM_grow_clean(s->handshake_buffer, static_cast<int>(length) + kHeader)) {
      return message_fail(s, SSL_F_SSL3_GET_MESSAGE, ERR_R_BUF_LIB, -1, ok);
    }
    // Growing may move the storage, so the pointer taken at the top is no longer usable.
    base = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
    h.message_size = length;
    // The new state makes a repeated call skip the header, and handshake_length starts again from
    // zero as the count of body bytes.
    s->state = next_state;
    s->handshake_message = base + kHeader;
    s->handshake_length = 0;
  }
  unsigned char* body = base + kHeader;
  s->handshake_message = body;
  while (static_cast<unsigned long>(s->handshake_length) < h.message_size) {
    const int want = static_cast<int>(h.message_size - static_cast<unsigned long>(s->handshake_length));
    const int got = s->method->read_bytes(s, SSL3_RT_HANDSHAKE, body + s->handshake_length, want, 0);
    if (got <= 0) {
      s->io_wait = SSL_READING;
      *ok = 0;
      return got;
    }
    s->handshake_length += got;
  }
  // Hashed only when complete, with the header, so interrupted reads do not add a message twice.
  ssl3_update_finish_hash(s, base, static_cast<int>(h.message_size) + kHeader);
  tell_message(s, 0, base, h.message_size + kHeader);
  *ok = 1;
  return static_cast<long>(h.message_size);
}

int ssl3_send_change_cipher_spec(SSL* s, int state_a, int state_b) {
  // Prepared on first entry only; doing it again after an interrupted write would reset the
  // progress.
  if (s->state == state_a) {
    s->handshake_buffer->data[0] = 1;
    s->handshake_length = 1;
    s->handshake_offset = 0;
    s->state = state_b;
  }
  return ssl3_write_handshake(s, SSL3_RT_CHANGE_CIPHER_SPEC);
}

int ssl3_send_finished(SSL* s, int state_a, int state_b, const char* label, int label_length) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s->state == state_a) {
    auto* p = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
    // Computed before this message is written and hashed, so the digest covers the handshake up to
    // here but not itself.
    const int length = s->method->enc_method->final_finish_mac(s, &s3->finish_md5, &s3->finish_sha1, label,
                                                               label_length, s3->handshake.finish_md);
    if (length <= 0) return -1;
    s3->handshake.finish_md_length = length;
    p[0] = 20;
    p[1] = 0;
    p[2] = 0;
    p[3] = static_cast<unsigned char>(length);
    std::memcpy(p + kHeader, s3->handshake.finish_md, static_cast<std::size_t>(length));
    s->handshake_length = length + kHeader;
    s->handshake_offset = 0;
    s->state = state_b;
  }
  return ssl3_write_handshake(s, SSL3_RT_HANDSHAKE);
}

int ssl3_get_finished(SSL* s, int first_state, int next_state) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  int ok = 0;
  const long n = s->method->get_message(s, first_state, next_state, 20, kMaxFinished, &ok);
  if (ok == 0) return static_cast<int>(n);
  if (s3->change_cipher_spec == 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GET_FINISHED, SSL_R_GOT_A_FIN_BEFORE_A_CCS);
    ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_UNEXPECTED_MESSAGE);
    return 0;
  }
  // Clearing the flag lets ssl3_read_bytes accept records other than handshake ones again.
  s3->change_cipher_spec = 0;
  // The lengths must agree first, because the comparison below reads n bytes from both values.
  if (n != s3->handshake.peer_finish_md_length) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GET_FINISHED, SSL_R_BAD_DIGEST_LENGTH);
    ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_DECODE_ERROR);
    return 0;
  }
  // Side channels: the whole value is compared whatever the first difference.
  if (kv::ct::bytes_eq(s->handshake_message, s3->handshake.peer_finish_md, static_cast<std::size_t>(n)) ==
      0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GET_FINISHED, SSL_R_DIGEST_CHECK_FAILED);
    ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_DECRYPT_ERROR);
    return 0;
  }
  return 1;
}
