// The client hello and the server hello: the offer, and what the server chose from it.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"
#include "ssl/s3_client.h"

namespace {

constexpr int kHeader = 4;
constexpr long kMaxServerHello = 20000;
constexpr int kRandomLength = 32;

void put16(unsigned char* p, unsigned int value) {
  p[0] = static_cast<unsigned char>(value >> 8);
  p[1] = static_cast<unsigned char>(value);
}

// A session the hello may offer again: of this version, still resumable, and with a master
// secret and a suite (a session whose handshake stopped before its change cipher spec has
// nothing to resume).
bool resumable(const SSL* s) {
  const SSL_SESSION* session = s->session;
  return session != nullptr && session->ssl_version == s->version && session->not_resumable == 0 &&
         session->master_key_length > 0 && session->cipher != nullptr;
}

int hello_fail(SSL* s, int reason, int alert) {
  return ssl3_step_fail(s, SSL_F_SSL3_GET_SERVER_HELLO, reason, alert);
}

// Suites are compared by address, so the list and the lookup by code must yield the same
// SSL_CIPHER objects. A null list matches nothing.
bool in_list(SSL_CIPHER_STACK* list, const SSL_CIPHER* suite) {
  if (list == nullptr) return false;
  for (int i = 0; i < list->count(); ++i) {
    if (list->value(i) == suite) return true;
  }
  return false;
}

}  // namespace

bool ssl3_fill_client_random(unsigned char* random, int function) {
  // The cast keeps the low 32 bits, so a larger time wraps instead of failing.
  const auto now = static_cast<std::uint32_t>(platform::current_time());
  random[0] = static_cast<unsigned char>(now >> 24);
  random[1] = static_cast<unsigned char>(now >> 16);
  random[2] = static_cast<unsigned char>(now >> 8);
  random[3] = static_cast<unsigned char>(now);
  if (RAND_pseudo_bytes(random + 4, kRandomLength - 4) >= 0) return true;
  KV_ERR(ERR_LIB_SSL, function, ERR_R_INTERNAL_ERROR);
  return false;
}

// The message is built only in state A. A write that has to be retried comes back in state B and
// continues with the same bytes, so the random and the session stay those of the first attempt.
int ssl3_client_hello(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s->state == SSL3_ST_CW_CLNT_HELLO_A) {
    if (!resumable(s) && !ssl_new_client_session(s)) return -1;
    SSL_SESSION* session = s->session;
    if (!ssl3_fill_client_random(s3->client_random, SSL_F_SSL3_CLIENT_HELLO)) return -1;

    SSL_CIPHER_STACK* suites = ssl_get_ciphers(s);
    const int suite_count = suites != nullptr ? suites->count() : 0;
    // Version, random, id, suites, compression: the message's largest size.
    const int most = kHeader + 2 + 32 + 1 + SSL_MAX_SSL_SESSION_ID_LENGTH + 2 + 2 * suite_count + 2;
    // With 10 suites `most` is 63 bytes plus the longest session id. Nothing below checks space
    // again, and `start` is taken only after this call because growing may move the data.
    if (!BUF_MEM_grow_clean(s->handshake_buffer, most)) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CLIENT_HELLO, ERR_R_BUF_LIB);
      return -1;
    }
    auto* start = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
    unsigned char* p = start + kHeader;
    put16(p, static_cast<unsigned int>(s->version));
    p += 2;
    // Kept apart from `version`, which the server hello may change: the RSA key exchange puts the
    // offered version into the pre-master secret.
    s->client_version = s->version;
    std::memcpy(p, s3->client_random, sizeof s3->client_random);
    p += sizeof s3->client_random;

    // A requested new session sends an empty id, so the server is offered nothing to resume even
    // though the session object is still there.
    const int id_length = s->new_session != 0 ? 0 : session->session_id_length;
    if (id_length < 0 || id_length > SSL_MAX_SSL_SESSION_ID_LENGTH) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CLIENT_HELLO, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    *p++ = static_cast<unsigned char>(id_length);
    std::memcpy(p, session->session_id, static_cast<std::size_t>(id_length));
    p += id_length;

    // The length is filled in after the loop, since suites without a code make it smaller than 2 *
    // suite_count.
    unsigned char* suites_length = p;
    p += 2;
    int written = 0;
    for (int i = 0; i < suite_count; ++i) {
      // A suite of another protocol has no code here and is left out.
      const int n = s->method->put_cipher_code(suites->value(i), p);
      p += n;
      written += n;
    }
    // Failing here leaves the state at A, so no half-built message can be written.
    if (written == 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE);
      return -1;
    }
    put16(suites_length, static_cast<unsigned int>(written));
    // Compression: the library has no method, so only the null one.
    *p++ = 1;
    *p++ = 0;

    // The length excludes the header: with no session id and two suites the body is 2 + 32 + 1 + 2
    // + 4 + 2 = 43 bytes, and handshake_length is 47.
    const auto body = static_cast<unsigned long>(p - start - kHeader);
    start[0] = SSL3_MT_CLIENT_HELLO;
    start[1] = static_cast<unsigned char>(body >> 16);
    start[2] = static_cast<unsigned char>(body >> 8);
    start[3] = static_cast<unsigned char>(body);
    s->state = SSL3_ST_CW_CLNT_HELLO_B;
    s->handshake_length = static_cast<int>(p - start);
    s->handshake_offset = 0;
  }
  return ssl3_write_handshake(s, SSL3_RT_HANDSHAKE);
}

// Parses the fields in wire order, checking each before it is used. On success session_reused,
// new_cipher and new_compression hold the outcome for the later steps; otherwise the result is
// get_message's own, or -1.
int ssl3_get_server_hello(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  SSL3_HANDSHAKE_STATE& h = s3->handshake;
  int ok = 0;
  const long n =
      s->method->get_message(s, SSL3_ST_CR_SRVR_HELLO_A, SSL3_ST_CR_SRVR_HELLO_B, -1, kMaxServerHello, &ok);
  if (ok == 0) return static_cast<int>(n);
  if (h.message_type != SSL3_MT_SERVER_HELLO) {
    return hello_fail(s, SSL_R_BAD_MESSAGE_TYPE, SSL_AD_UNEXPECTED_MESSAGE);
  }
  kv::ssl::MessageReader r(s->handshake_message, static_cast<std::size_t>(n));

  unsigned int version = 0;
  if (!r.u16(&version)) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);
  // Only the exact version offered is accepted; a lower one is not negotiated here.
  if (static_cast<int>(version) != s->version) {
    // The alert goes out in the version the server spoke.
    s->version = (s->version & 0xFF00) | static_cast<int>(version & 0xFF);
    // If 0x0301 was offered and 0x0300 came back, `version` is now 0x0300, for which
    // ssl3_queue_alert replaces the protocol-version alert with a handshake failure.
    return hello_fail(s, SSL_R_WRONG_SSL_VERSION, SSL_AD_PROTOCOL_VERSION);
  }

  const unsigned char* random = nullptr;
  if (!r.bytes(sizeof s3->server_random, &random)) {
    return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);
  }
  std::memcpy(s3->server_random, random, sizeof s3->server_random);

  unsigned int id_length = 0;
  const unsigned char* id = nullptr;
  if (!r.u8(&id_length)) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);
  // This bound also protects the copy into session_id further down.
  if (id_length > SSL_MAX_SSL_SESSION_ID_LENGTH) {
    return hello_fail(s, SSL_R_SSL3_SESSION_ID_TOO_LONG, SSL_AD_ILLEGAL_PARAMETER);
  }
  if (!r.bytes(id_length, &id)) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);

  SSL_SESSION* session = s->session;
  // The server resumes by echoing the session's id. An empty id never counts as a resumption, even
  // if the session has none either.
  if (id_length != 0 && static_cast<int>(id_length) == session->session_id_length &&
      std::memcmp(id, session->session_id, id_length) == 0) {
    // A session belongs to the context it was made under; resuming it under another sid_ctx is
    // refused.
    if (session->sid_ctx_length != s->sid_ctx_length ||
        std::memcmp(session->sid_ctx, s->sid_ctx, static_cast<std::size_t>(s->sid_ctx_length)) != 0) {
      return hello_fail(s, SSL_R_ATTEMPT_TO_REUSE_SESSION_IN_DIFFERENT_CONTEXT, SSL_AD_ILLEGAL_PARAMETER);
    }
    s->session_reused = 1;
  } else {
    s->session_reused = 0;
    // A session that already has an id was not resumed, so a new object takes its place and the
    // old one keeps its id and secret. A session without an id simply takes the server's.
    if (session->session_id_length > 0) {
      if (!ssl_new_client_session(s)) {
        ssl3_queue_alert(s, SSL3_AL_FATAL, SSL_AD_INTERNAL_ERROR);
        return -1;
      }
      session = s->session;
    }
    session->session_id_length = static_cast<int>(id_length);
    std::memcpy(session->session_id, id, id_length);
  }

  const unsigned char* code = nullptr;
  if (!r.bytes(2, &code)) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);
  const SSL_CIPHER* suite = s->method->get_cipher_by_code(code);
  if (suite == nullptr) return hello_fail(s, SSL_R_UNKNOWN_CIPHER_RETURNED, SSL_AD_ILLEGAL_PARAMETER);
  // Knowing the code is not enough: a suite the client has not enabled is refused.
  if (!in_list(ssl_get_ciphers(s), suite)) {
    return hello_fail(s, SSL_R_WRONG_CIPHER_RETURNED, SSL_AD_ILLEGAL_PARAMETER);
  }
  // The id is refreshed from the suite pointer, as the check below compares ids.
  if (session->cipher != nullptr) session->cipher_id = session->cipher->id;
  // A resumed session must keep its suite, unless the option allows a change.
  if (s->session_reused != 0 && suite->id != session->cipher_id &&
      (s->options & SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG) == 0) {
    return hello_fail(s, SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED, SSL_AD_ILLEGAL_PARAMETER);
  }
  // Stored in the handshake state, where ssl3_send_client_key_exchange reads it to pick the
  // exchange.
  h.new_cipher = suite;

  unsigned int compression = 0;
  if (!r.u8(&compression)) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, SSL_AD_DECODE_ERROR);
  const SSL_COMP* method = nullptr;
  // Zero is the null method and leaves `method` null; any other number must be among the context's
  // methods.
  if (compression != 0) {
    method = ssl_find_compression(s->ctx->comp_methods, static_cast<int>(compression));
    if (method == nullptr) {
      return hello_fail(s, SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM, SSL_AD_ILLEGAL_PARAMETER);
    }
  }
  h.new_compression = method;

  // The hello offered no extensions, so nothing may follow the compression byte. The -1 means that
  // this failure sends no alert.
  if (r.left() != 0) return hello_fail(s, SSL_R_BAD_PACKET_LENGTH, -1);
  return 1;
}
