// The version-flexible client's handshake: one hello that an SSL 2.0, SSL 3.0 or TLS 1.0
// server can answer, a look at the first seven bytes of the answer, and the hand-over to
// the machine of the version they show.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"
#include "ssl/s2/ssl2.h"
#include "ssl/s23_local.h"
#include "ssl/s3_client.h"
#include "ssl/s3_record.h"

namespace {

// The state-change hook's event for a received alert.
constexpr int kCbReadAlert = 0x4004;

constexpr int kHandshakeBufferSize = 16384;
constexpr int kSsl2HandshakeBufferSize = 16383;
constexpr int kRandomLength = 32;
// SSL 2.0 message types this client writes or looks for.
constexpr int kSsl2ClientHello = 1;
constexpr int kSsl2ServerHello = 4;
// SSL 3.0/TLS handshake message type and the lengths of the headers around it.
constexpr int kClientHello = 1;
constexpr int kHandshakeHeader = 4;
constexpr int kSsl2Header = 2;

SSL_INFO_CB info_hook(const SSL* s) {
  return s->info_callback != nullptr ? s->info_callback : s->ctx->info_callback;
}

void put_u16(unsigned char* p, unsigned int v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Pseudo-random bytes: they need not be secret, only fresh, so an unseeded pool (0) is
// not a failure; only a generator without the operation (-1) is.
[[nodiscard]] bool pseudo_bytes(unsigned char* output, int length) {
  if (RAND_pseudo_bytes(output, length) >= 0) return true;
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, ERR_R_INTERNAL_ERROR);
  return false;
}

// The highest version the options leave enabled; 0 when they exclude all three.
int offered_version(unsigned long options) {
  if ((options & SSL_OP_NO_TLSv1) == 0) return TLS1_VERSION;
  if ((options & SSL_OP_NO_SSLv3) == 0) return SSL3_VERSION;
  if ((options & SSL_OP_NO_SSLv2) == 0) return SSL2_VERSION;
  return 0;
}

// The SSL 2.0-compatible hello: a 2-byte record header, then type, version, the lengths of
// the cipher specs, the (empty) session id and the challenge, the 3-byte cipher specs and
// the challenge. The challenge is also the end of client_random, the rest of which is zeros,
// so that an SSL 3.0/TLS server reads it as the client random. Total length, or 0 after an
// error.
int build_ssl2_compatible_hello(SSL* s, int version, unsigned char* buffer, int capacity) {
  const SSL_CIPHER_STACK* suites = ssl_get_ciphers(s);
  const int count = suites != nullptr ? suites->count() : 0;
  const int challenge_length = (s->options & SSL_OP_NETSCAPE_CHALLENGE_BUG) != 0 ? 16 : 32;
  // Every suite takes at most 3 bytes; a list that could not fit is refused before writing.
  if (kSsl2Header + 9 + 3 * count + challenge_length > capacity) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  unsigned char* specs = buffer + kSsl2Header + 9;
  unsigned char* at = specs;
  for (int i = 0; i < count; ++i) at += s->method->put_cipher_code(suites->value(i), at);
  const int specs_length = static_cast<int>(at - specs);
  if (specs_length == 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE);
    return 0;
  }
  unsigned char* random = s->v3_state->client_random;
  std::memset(random, 0, kRandomLength);
  if (!pseudo_bytes(random + kRandomLength - challenge_length, challenge_length)) return 0;
  std::memcpy(at, random + kRandomLength - challenge_length, static_cast<std::size_t>(challenge_length));
  at += challenge_length;

  unsigned char* body = buffer + kSsl2Header;
  body[0] = kSsl2ClientHello;
  put_u16(body + 1, static_cast<unsigned int>(version));
  put_u16(body + 3, static_cast<unsigned int>(specs_length));
  put_u16(body + 5, 0);  // never a session id: a flexible connection does not resume
  put_u16(body + 7, static_cast<unsigned int>(challenge_length));
  const int body_length = static_cast<int>(at - body);
  buffer[0] = static_cast<unsigned char>(0x80 | (body_length >> 8));
  buffer[1] = static_cast<unsigned char>(body_length);
  // An SSL 3.0/TLS server's finished message covers the hello as it saw it: the body.
  ssl3_update_finish_hash(s, body, body_length);
  return kSsl2Header + body_length;
}

// The SSL 3.0/TLS hello in a handshake record: version, client random, an empty session
// id, the 2-byte suite codes (suites of SSL 2.0 have none and are left out) and the one
// compression method, null. Total length, or 0 after an error.
int build_ssl3_record_hello(SSL* s, int version, unsigned char* buffer, int capacity) {
  const SSL_CIPHER_STACK* suites = ssl_get_ciphers(s);
  const int count = suites != nullptr ? suites->count() : 0;
  // Record header, handshake header, version, random, session id length, suites, one
  // compression method.
  constexpr int kFixed = SSL3_RT_HEADER_LENGTH + kHandshakeHeader + 2 + kRandomLength + 1 + 2 + 2;
  if (kFixed + 2 * count > capacity) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  unsigned char* message = buffer + SSL3_RT_HEADER_LENGTH;
  unsigned char* at = message + kHandshakeHeader;
  put_u16(at, static_cast<unsigned int>(version));
  at += 2;
  std::memcpy(at, s->v3_state->client_random, kRandomLength);
  at += kRandomLength;
  *at++ = 0;  // session id
  unsigned char* specs = at + 2;
  unsigned char* p = specs;
  for (int i = 0; i < count; ++i) p += ssl3_put_cipher_code(suites->value(i), p);
  const int specs_length = static_cast<int>(p - specs);
  if (specs_length == 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE);
    return 0;
  }
  put_u16(at, static_cast<unsigned int>(specs_length));
  at = p;
  // The library has no compression methods: the list holds the null method alone.
  *at++ = 1;
  *at++ = 0;
  const int message_length = static_cast<int>(at - message);
  const int body_length = message_length - kHandshakeHeader;
  message[0] = kClientHello;
  message[1] = static_cast<unsigned char>(body_length >> 16);
  put_u16(message + 2, static_cast<unsigned int>(body_length));
  buffer[0] = SSL3_RT_HANDSHAKE;
  put_u16(buffer + 1, static_cast<unsigned int>(version));
  put_u16(buffer + 3, static_cast<unsigned int>(message_length));
  ssl3_update_finish_hash(s, message, message_length);
  return SSL3_RT_HEADER_LENGTH + message_length;
}

// Builds the hello (state A) and writes it (state B). The total length when all of it is
// out; a write result <= 0 leaves the rest for the next call.
int ssl23_client_hello(SSL* s) {
  auto* buffer = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
  if (s->state == SSL23_ST_CW_CLNT_HELLO_A) {
    if (!ssl3_fill_client_random(s->v3_state->client_random, SSL_F_SSL23_CLIENT_HELLO)) return -1;
    const int version = offered_version(s->options);
    if (version == 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CLIENT_HELLO, SSL_R_NO_PROTOCOLS_AVAILABLE);
      return -1;
    }
    s->client_version = version;
    const int capacity = static_cast<int>(s->handshake_buffer->length);
    const int length = (s->options & SSL_OP_NO_SSLv2) == 0
                           ? build_ssl2_compatible_hello(s, version, buffer, capacity)
                           : build_ssl3_record_hello(s, version, buffer, capacity);
    if (length == 0) return -1;
    s->state = SSL23_ST_CW_CLNT_HELLO_B;
    s->handshake_length = length;
    s->handshake_offset = 0;
  }
  for (;;) {
    s->io_wait = SSL_WRITING;
    const int written = BIO_write(s->write_channel, buffer + s->handshake_offset, s->handshake_length);
    if (written <= 0) return written;
    s->io_wait = SSL_NOTHING;
    if (written < s->handshake_length) {
      s->handshake_offset += written;
      s->handshake_length -= written;
      continue;
    }
    const int total = s->handshake_offset + written;
    if (s->message_callback != nullptr) {
      if ((s->options & SSL_OP_NO_SSLv2) == 0) {
        // Told as an SSL 2.0 message (version 2, type 0), without its record header.
        s->message_callback(1, SSL2_VERSION, 0, buffer + kSsl2Header,
                            static_cast<std::size_t>(total - kSsl2Header), s, s->message_callback_arg);
      } else {
        s->message_callback(1, s->client_version, SSL3_RT_HANDSHAKE, buffer + SSL3_RT_HEADER_LENGTH,
                            static_cast<std::size_t>(total - SSL3_RT_HEADER_LENGTH), s,
                            s->message_callback_arg);
      }
    }
    return total;
  }
}

// The server's first bytes, read into the SSL 3.0 read buffer until seven are there. 1 when
// they are, else the result to return. A server that closes the connection before it has
// sent seven bytes gets a clean error, not another read that would answer the same.
int read_first_bytes(SSL* s) {
  const int n = ssl3_read_n(s, SSL23_PEEK_LENGTH, SSL23_PEEK_LENGTH, 0);
  if (n == SSL23_PEEK_LENGTH) return 1;
  if (n == 0) {
    s->io_wait = SSL_NOTHING;
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, SSL_R_SERVER_CLOSED_BEFORE_ANSWER);
    return -1;
  }
  return n;
}

// The server answered in SSL 2.0: the SSL 2.0 client takes the connection over at its
// server-hello state, with the seven bytes as the start of its current record and the
// hello's challenge (the end of client_random). When the hello offered more than SSL 2.0,
// the SSL 2.0 client marks its key exchange so that a server able to speak a later version
// can tell a downgrade. The SSL 3.0 state goes. 1, or 0 after an error.
int enter_ssl2(SSL* s, const unsigned char* first) {
  const int challenge_length = (s->options & SSL_OP_NETSCAPE_CHALLENGE_BUG) != 0 ? 16 : 32;
  unsigned char challenge[kRandomLength];
  std::memcpy(challenge, s->v3_state->client_random + kRandomLength - challenge_length,
              static_cast<std::size_t>(challenge_length));
  const int rollback = s->client_version != SSL2_VERSION ? 1 : 0;
  if (!ssl2_enter_from_flexible(s, first, SSL23_PEEK_LENGTH, challenge, challenge_length, rollback)) return 0;
  ssl3_free_state(s);
  if (!BUF_MEM_grow(s->handshake_buffer, kSsl2HandshakeBufferSize)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, ERR_R_BUF_LIB);
    return 0;
  }
  return 1;
}

// The server answered with an SSL 3.0 or TLS 1.0 record holding a server hello: the state
// machine of that version continues at its read-server-hello state, the seven bytes left in
// the read buffer as the start of the current packet. 1, or 0 after an error.
int enter_ssl3(SSL* s, int minor) {
  const bool ssl3 = minor == 0 && (s->options & SSL_OP_NO_SSLv3) == 0;
  const bool tls1 = minor == 1 && (s->options & SSL_OP_NO_TLSv1) == 0;
  if (!ssl3 && !tls1) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, SSL_R_UNSUPPORTED_PROTOCOL);
    return 0;
  }
  // The client's next messages go out together.
  if (!ssl_init_wbio_buffer(s, 1)) return 0;
  s->state = SSL3_ST_CR_SRVR_HELLO_A;
  s->read_state = SSL_RS_HEADER;
  SSL3_BUFFER& rb = s->v3_state->read_buffer;
  rb.left += static_cast<int>(s->packet_length);
  rb.offset = 0;
  s->packet = rb.buffer;
  s->packet_length = 0;
  s->version = ssl3 ? SSL3_VERSION : TLS1_VERSION;
  s->method = ssl3 ? ssl3_client_method_table() : tls1_client_method_table();
  return 1;
}

// Reads the server's first seven bytes and decides from them which protocol it speaks. The
// result of the chosen version's handshake, or -1.
int ssl23_get_server_hello(SSL* s) {
  const int got = read_first_bytes(s);
  if (got <= 0) return got;
  unsigned char first[SSL23_PEEK_LENGTH];
  std::memcpy(first, s->packet, sizeof first);
  const unsigned char* p = first;
  const bool ssl3_major = p[1] == SSL3_VERSION_MAJOR && (p[2] == 0 || p[2] == 1);
  if ((p[0] & 0x80) != 0 && p[2] == kSsl2ServerHello && p[5] == 0 && p[6] == 2) {
    // An SSL 2.0 server hello: 2-byte header, type 4, session-id hit, certificate type,
    // version (0, 2).
    if ((s->options & SSL_OP_NO_SSLv2) != 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, SSL_R_UNSUPPORTED_PROTOCOL);
      return -1;
    }
    if (!enter_ssl2(s, first)) return -1;
  } else if (p[0] == SSL3_RT_HANDSHAKE && ssl3_major && p[5] == 2) {
    // A handshake record whose first message is a server hello.
    if (!enter_ssl3(s, p[2])) return -1;
  } else if (p[0] == SSL3_RT_ALERT && ssl3_major && p[3] == 0 && p[4] == 2) {
    // A 2-byte alert record: the server refused the hello.
    if (SSL_INFO_CB hook = info_hook(s); hook != nullptr) hook(s, kCbReadAlert, p[5] << 8 | p[6]);
    s->io_wait = SSL_NOTHING;
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, SSL_AD_REASON_OFFSET + p[6]);
    return -1;
  } else {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_GET_SERVER_HELLO, SSL_R_UNKNOWN_PROTOCOL);
    return -1;
  }
  // The connection now belongs to the chosen version: its handshake continues from the
  // state set above, reading the rest of the server's first record.
  s->handshake_step = s->method->connect;
  s->handshake_length = 0;
  if (!ssl_new_client_session(s)) return -1;
  return SSL_connect(s);
}

bool in_init(const SSL* s) { return (s->state & SSL_ST_INIT) != 0; }
bool in_before(const SSL* s) { return (s->state & SSL_ST_BEFORE) != 0; }

}  // namespace

int ssl23_connect(SSL* s) {
  const auto now = static_cast<std::uint32_t>(platform::current_time());
  RAND_add(&now, sizeof now, 0);
  ERR_clear_queue();
  platform::socket_set_last_error(0);
  SSL_INFO_CB hook = info_hook(s);
  ++s->in_handshake;
  if (!in_init(s) || in_before(s)) (void)SSL_clear(s);

  int result = -1;
  for (;;) {
    const int state = s->state;
    switch (state) {
      case SSL_ST_BEFORE:
      case SSL_ST_CONNECT:
      case SSL_ST_BEFORE_CONNECT:
      case SSL_ST_OK | SSL_ST_CONNECT:
        // A flexible connection never resumes: one that kept a session stays on the
        // version it settled on.
        if (s->session != nullptr) {
          KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CONNECT, SSL_R_SSL23_DOING_SESSION_ID_REUSE);
          result = -1;
          goto end;
        }
        s->is_server = 0;
        if (hook != nullptr) hook(s, SSL_CB_HANDSHAKE_START, 1);
        s->type = SSL_TYPE_CLIENT;
        if (s->handshake_buffer == nullptr) {
          BUF_MEM* buffer = BUF_MEM_new();
          if (buffer == nullptr || !BUF_MEM_grow(buffer, kHandshakeBufferSize)) {
            BUF_MEM_destroy(buffer);
            result = -1;
            goto end;
          }
          s->handshake_buffer = buffer;
        }
        if (!ssl3_setup_buffers(s)) {
          result = -1;
          goto end;
        }
        ssl3_init_finish_hash(s);
        s->state = SSL23_ST_CW_CLNT_HELLO_A;
        ++s->ctx->stats.connect;
        s->handshake_length = 0;
        break;

      case SSL23_ST_CW_CLNT_HELLO_A:
      case SSL23_ST_CW_CLNT_HELLO_B:
        s->shutdown = 0;
        result = ssl23_client_hello(s);
        if (result <= 0) goto end;
        s->state = SSL23_ST_CR_SRVR_HELLO_A;
        s->handshake_length = 0;
        break;

      case SSL23_ST_CR_SRVR_HELLO_A:
      case SSL23_ST_CR_SRVR_HELLO_B:
        result = ssl23_get_server_hello(s);
        // Past the hand-over the chosen version's handshake has told the hook itself.
        if (result >= 0) hook = nullptr;
        goto end;

      default:
        KV_ERR(ERR_LIB_SSL, SSL_F_SSL23_CONNECT, SSL_R_UNKNOWN_STATE);
        result = -1;
        goto end;
    }
    if (s->debug != 0) {
      result = static_cast<int>(BIO_ctrl(s->write_channel, BIO_CMD_FLUSH, 0, nullptr));
      if (result <= 0) goto end;
    }
    if (hook != nullptr && s->state != state) {
      const int next = s->state;
      s->state = state;
      hook(s, SSL_CB_CONNECT_LOOP, 1);
      s->state = next;
    }
  }
end:
  --s->in_handshake;
  if (hook != nullptr) hook(s, SSL_CB_CONNECT_EXIT, result);
  return result;
}
