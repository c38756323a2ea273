// The version-flexible client against a scripted server: the hello it writes under each set
// of version options, and what it makes of the server's first bytes (an SSL 3.0 or TLS 1.0
// server hello, an SSL 2.0 one, an alert, plain text, too few bytes before the end of the
// stream), over channels that move one byte at a time as well as whole answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "flexible_channel.h"
#include "ssl/s2/s2_local.h"
#include "ssl/s23_local.h"
#include "ssl/s3_record.h"
#include "support/errors.h"
#include "support/ssl_library.h"

namespace {

using flexible_test::ScriptedPeer;
using testing_support::drain_errors;
using testing_support::QueuedError;
using Bytes = std::vector<unsigned char>;

using testing_support::ssl_error;

const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new testing_support::SslLibrary);

// A flexible context and connection wired to a scripted peer.
struct Client {
  ScriptedPeer peer;
  SSL_CTX* ctx = nullptr;
  SSL* s = nullptr;

  explicit Client(unsigned long options = 0, const SSL_PROTOCOL_METHOD* method = SSLv23_client_method()) {
    ctx = SSL_CTX_new(method);
    EXPECT_NE(ctx, nullptr);
    if (options != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, static_cast<long>(options), nullptr);
    s = SSL_new(ctx);
    EXPECT_NE(s, nullptr);
    BIO* channel = flexible_test::peer_channel(&peer);
    ssl_set_channels(s, channel, channel);
  }
  ~Client() {
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The suites the hello must carry, in list order, through a method's code writer.
  Bytes codes(int (*put)(const SSL_CIPHER*, unsigned char*)) const {
    Bytes out;
    const SSL_CIPHER_STACK* list = ssl_get_ciphers(s);
    for (int i = 0; i < list->count(); ++i) {
      unsigned char code[3];
      const int n = put(list->value(i), code);
      out.insert(out.end(), code, code + n);
    }
    return out;
  }
};

unsigned u16(const Bytes& b, std::size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); }

// A server hello in a record of version (3, minor), choosing suite 0x002F (AES128-SHA).
Bytes server_hello_record(int minor) {
  Bytes body = {3, static_cast<unsigned char>(minor)};
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<unsigned char>(i * 7));
  body.push_back(0);  // no session id
  body.push_back(0x00);
  body.push_back(0x2F);
  body.push_back(0);  // null compression
  Bytes message = {2, 0, 0, static_cast<unsigned char>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  Bytes record = {SSL3_RT_HANDSHAKE, 3, static_cast<unsigned char>(minor), 0,
                  static_cast<unsigned char>(message.size())};
  record.insert(record.end(), message.begin(), message.end());
  return record;
}

// The start of an SSL 2.0 server hello: 2-byte header, type 4, no session-id hit,
// certificate type 1, version (0, 2), and more that the classification does not look at.
const Bytes kSsl2ServerHello = {0x80, 0x40, 4, 0, 1, 0, 2, 0, 0};

// ---------------------------------------------------------------------------------------
// The hello

TEST(FlexibleHello, DefaultIsSsl2CompatibleOfferingTls1With25Suites) {
  Client c;
  c.peer.closed = true;  // the answer does not matter here
  EXPECT_EQ(SSL_connect(c.s), -1);
  drain_errors();
  const Bytes& h = c.peer.written;
  ASSERT_EQ(h.size(), 118u);
  EXPECT_EQ(h[0], 0x80);
  EXPECT_EQ(h[1], 0x74);  // 3 x 25 + 9 + 32
  EXPECT_EQ(h[2], 1);     // client hello
  EXPECT_EQ(u16(h, 3), 0x0301u);
  EXPECT_EQ(u16(h, 5), 75u);  // cipher specs
  EXPECT_EQ(u16(h, 7), 0u);   // session id
  EXPECT_EQ(u16(h, 9), 32u);  // challenge
  ASSERT_EQ(ssl_get_ciphers(c.s)->count(), 25);
  EXPECT_EQ(Bytes(h.begin() + 11, h.begin() + 86), c.codes(ssl23_put_cipher_code));
  // The challenge is the client random, which an SSL 3.0/TLS server reads from it.
  EXPECT_EQ(Bytes(h.begin() + 86, h.end()),
            Bytes(c.s->v3_state->client_random, c.s->v3_state->client_random + 32));
  EXPECT_EQ(c.s->client_version, TLS1_VERSION);
}

TEST(FlexibleHello, ShortChallengeOption) {
  Client c(SSL_OP_NETSCAPE_CHALLENGE_BUG);
  c.peer.closed = true;
  EXPECT_EQ(SSL_connect(c.s), -1);
  drain_errors();
  const Bytes& h = c.peer.written;
  ASSERT_EQ(h.size(), 2u + 9 + 75 + 16);
  EXPECT_EQ(u16(h, 9), 16u);
  // Sixteen zeros, then the challenge.
  const unsigned char* random = c.s->v3_state->client_random;
  EXPECT_EQ(Bytes(random, random + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(h.end() - 16, h.end()), Bytes(random + 16, random + 32));
}

TEST(FlexibleHello, NoSsl2GivesAnSsl3RecordWith19Suites) {
  Client c(SSL_OP_NO_SSLv2);
  c.peer.closed = true;
  EXPECT_EQ(SSL_connect(c.s), -1);
  drain_errors();
  const Bytes& h = c.peer.written;
  ASSERT_GE(h.size(), 9u);
  EXPECT_EQ(h[0], SSL3_RT_HANDSHAKE);
  EXPECT_EQ(u16(h, 1), 0x0301u);
  EXPECT_EQ(u16(h, 3), h.size() - 5);
  EXPECT_EQ(h[5], 1);  // client hello
  EXPECT_EQ(static_cast<std::size_t>(h[6] << 16 | u16(h, 7)), h.size() - 9);
  EXPECT_EQ(u16(h, 9), 0x0301u);
  EXPECT_EQ(Bytes(h.begin() + 11, h.begin() + 43),
            Bytes(c.s->v3_state->client_random, c.s->v3_state->client_random + 32));
  EXPECT_EQ(h[43], 0);         // no session id
  ASSERT_EQ(u16(h, 44), 38u);  // 19 suites of two bytes: the SSL 2.0 ones are left out
  EXPECT_EQ(Bytes(h.begin() + 46, h.begin() + 84), c.codes(ssl3_put_cipher_code));
  EXPECT_EQ(Bytes(h.begin() + 84, h.end()), (Bytes{1, 0}));  // one compression method, null
}

TEST(FlexibleHello, OfferedVersionFollowsTheOptions) {
  struct Case {
    unsigned long options;
    bool ssl2_format;
    unsigned version;
  };
  const Case cases[] = {
      {SSL_OP_NO_TLSv1, true, 0x0300},
      {SSL_OP_NO_TLSv1 | SSL_OP_NO_SSLv3, true, 0x0002},
      {SSL_OP_NO_TLSv1 | SSL_OP_NO_SSLv2, false, 0x0300},
      {SSL_OP_NO_SSLv3, true, 0x0301},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Client c(k.options);
    c.peer.closed = true;
    EXPECT_EQ(SSL_connect(c.s), -1);
    drain_errors();
    const Bytes& h = c.peer.written;
    ASSERT_GE(h.size(), 11u);
    if (k.ssl2_format) {
      EXPECT_EQ(h[0] & 0x80, 0x80);
      EXPECT_EQ(u16(h, 3), k.version);
    } else {
      EXPECT_EQ(u16(h, 1), k.version);
      EXPECT_EQ(u16(h, 9), k.version);
    }
    EXPECT_EQ(static_cast<unsigned>(c.s->client_version), k.version);
  }
}

TEST(FlexibleHello, AllVersionsExcludedWritesNothing) {
  Client c(SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1);
  EXPECT_EQ(SSL_connect(c.s), -1);
  EXPECT_EQ(drain_errors(),
            std::vector<QueuedError>{ssl_error(SSL_F_SSL23_CLIENT_HELLO, SSL_R_NO_PROTOCOLS_AVAILABLE)});
  EXPECT_TRUE(c.peer.written.empty());
}

TEST(FlexibleHello, WrittenOneByteAtATimeWithRetries) {
  Client whole;
  whole.peer.closed = true;
  (void)SSL_connect(whole.s);
  drain_errors();

  Client c;
  c.peer.write_chunk = 1;
  int calls = 0;
  int result = 0;
  while ((result = SSL_connect(c.s)) < 0 && SSL_get_error(c.s, result) == SSL_ERROR_WANT_WRITE &&
         calls < 1000) {
    ++calls;
  }
  // Written whole, then waiting for the answer.
  EXPECT_EQ(SSL_get_error(c.s, result), SSL_ERROR_WANT_READ);
  EXPECT_EQ(calls, 118);
  ASSERT_EQ(c.peer.written.size(), whole.peer.written.size());
  // The same layout: only the challenge differs between two connections.
  EXPECT_EQ(Bytes(c.peer.written.begin(), c.peer.written.begin() + 86),
            Bytes(whole.peer.written.begin(), whole.peer.written.begin() + 86));
  EXPECT_EQ(Bytes(c.peer.written.begin() + 86, c.peer.written.end()),
            Bytes(c.s->v3_state->client_random, c.s->v3_state->client_random + 32));
}

TEST(FlexibleHello, EmptySuiteListWritesNothing) {
  for (unsigned long options : {0UL, static_cast<unsigned long>(SSL_OP_NO_SSLv2)}) {
    SCOPED_TRACE(options);
    Client c(options);
    // Nothing to offer in either format.
    SSL_CIPHER_STACK* list = ssl_get_ciphers(c.s);
    while (list->count() > 0) (void)list->pop();
    EXPECT_EQ(SSL_connect(c.s), -1);
    EXPECT_EQ(drain_errors(),
              std::vector<QueuedError>{ssl_error(SSL_F_SSL23_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE)});
    EXPECT_TRUE(c.peer.written.empty());
  }
}

TEST(FlexibleHello, GeneratorWithoutPseudoBytesFailsTheHelloWithAnError) {
  // The flexible hello and the SSL 3.0 one make their client random the same way.
  const struct {
    const SSL_PROTOCOL_METHOD* method;
    int function;
  } kCases[] = {
      {SSLv23_client_method(), SSL_F_SSL23_CLIENT_HELLO},
      {SSLv3_client_method(), SSL_F_SSL3_CLIENT_HELLO},
  };
  const RAND_METHOD* standard = RAND_get_rand_method();
  RAND_METHOD crippled = *standard;
  crippled.pseudo_bytes = nullptr;
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.function);
    Client c(0, k.method);
    RAND_set_rand_method(&crippled);
    const int result = SSL_connect(c.s);
    RAND_set_rand_method(standard);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(k.function, ERR_R_INTERNAL_ERROR)});
    EXPECT_TRUE(c.peer.written.empty());
  }
}

// ---------------------------------------------------------------------------------------
// The answer

TEST(FlexibleAnswer, HandshakeFailureAlert) {
  Client c;
  int alert_value = -1;
  c.ctx->info_callback = [](const SSL* s, int where, int value) {
    if (where == 0x4004) *static_cast<int*>(s->message_callback_arg) = value;
  };
  c.s->message_callback_arg = &alert_value;
  c.peer.queue({21, 3, 1, 0, 2, 2, 40});
  EXPECT_EQ(SSL_connect(c.s), -1);
  const unsigned long code = ERR_peek_oldest_error();
  EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_SSL);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(SSL_F_SSL23_GET_SERVER_HELLO, 1040)});
  EXPECT_STREQ(ERR_reason_text(code), "sslv3 alert handshake failure");
  EXPECT_EQ(alert_value, 2 << 8 | 40);
  EXPECT_EQ(c.s->state, SSL23_ST_CR_SRVR_HELLO_A);
}

TEST(FlexibleAnswer, RefusedAnswers) {
  struct Case {
    const char* name;
    unsigned long options;
    Bytes answer;
    int reason;
  };
  const Bytes text = {'H', 'T', 'T', 'P', '/', '1', '.', '0', ' ', '4', '0', '0'};
  const Case cases[] = {
      {"plain text", 0, text, SSL_R_UNKNOWN_PROTOCOL},
      {"record of version 3.2", 0, {22, 3, 2, 0, 40, 2, 0}, SSL_R_UNKNOWN_PROTOCOL},
      {"handshake record, not a server hello", 0, {22, 3, 1, 0, 40, 11, 0}, SSL_R_UNKNOWN_PROTOCOL},
      {"alert record of 3 bytes", 0, {21, 3, 1, 0, 3, 2, 40}, SSL_R_UNKNOWN_PROTOCOL},
      {"SSL 3.0 answer without SSL 3.0", SSL_OP_NO_SSLv3, server_hello_record(0), SSL_R_UNSUPPORTED_PROTOCOL},
      {"TLS 1.0 answer without TLS 1.0", SSL_OP_NO_TLSv1, server_hello_record(1), SSL_R_UNSUPPORTED_PROTOCOL},
      {"SSL 2.0 answer without SSL 2.0", SSL_OP_NO_SSLv2, kSsl2ServerHello, SSL_R_UNSUPPORTED_PROTOCOL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(k.options);
    c.peer.queue(k.answer);
    EXPECT_EQ(SSL_connect(c.s), -1);
    EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_SSL);
    EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(SSL_F_SSL23_GET_SERVER_HELLO, k.reason)});
    EXPECT_EQ(c.s->method, SSLv23_client_method());
  }
}

TEST(FlexibleAnswer, FewerThanSevenBytesThenCloseIsACleanError) {
  for (int sent = 0; sent < 7; ++sent) {
    SCOPED_TRACE(sent);
    Client c;
    const Bytes hello = server_hello_record(1);
    c.peer.queue(Bytes(hello.begin(), hello.begin() + sent));
    c.peer.closed = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(SSL_connect(c.s), -1);
      EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_SSL);
      EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(SSL_F_SSL23_GET_SERVER_HELLO,
                                                                   SSL_R_SERVER_CLOSED_BEFORE_ANSWER)});
    }
  }
}

TEST(FlexibleAnswer, AnswerArrivingOneByteAtATime) {
  Client c;
  const Bytes alert = {21, 3, 0, 0, 2, 2, 40};
  int result = SSL_connect(c.s);
  for (unsigned char b : alert) {
    ASSERT_EQ(result, -1);
    ASSERT_EQ(SSL_get_error(c.s, result), SSL_ERROR_WANT_READ);
    c.peer.queue({b});
    result = SSL_connect(c.s);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(SSL_F_SSL23_GET_SERVER_HELLO, 1040)});
}

TEST(FlexibleAnswer, SessionKeptFromBeforeIsRefused) {
  Client c;
  ASSERT_TRUE(ssl_new_client_session(c.s));
  EXPECT_EQ(SSL_connect(c.s), -1);
  EXPECT_EQ(drain_errors(),
            std::vector<QueuedError>{ssl_error(SSL_F_SSL23_CONNECT, SSL_R_SSL23_DOING_SESSION_ID_REUSE)});
  EXPECT_TRUE(c.peer.written.empty());
}

TEST(FlexibleAnswer, Ssl3AndTls1AnswersHandTheConnectionOver) {
  struct Case {
    int minor;
    const char* version;
    const SSL_PROTOCOL_METHOD* method;
  };
  const Case cases[] = {{0, "SSLv3", SSLv3_client_method()}, {1, "TLSv1", TLSv1_client_method()}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    Client c;
    c.peer.read_chunk = 3;  // the seven bytes arrive over three reads
    c.peer.queue(server_hello_record(k.minor));
    int result = SSL_connect(c.s);
    for (int i = 0; i < 5 && result < 0 && SSL_get_error(c.s, result) == SSL_ERROR_WANT_READ &&
                    c.s->method == SSLv23_client_method();
         ++i) {
      result = SSL_connect(c.s);
    }
    drain_errors();
    EXPECT_STREQ(SSL_get_version(c.s), k.version);
    EXPECT_EQ(c.s->method, k.method);
    EXPECT_EQ(c.s->handshake_step, k.method->connect);
    ASSERT_NE(c.s->session, nullptr);
    EXPECT_EQ(c.s->session->ssl_version, k.method->version);
    // The client's later messages are batched in front of the write channel.
    EXPECT_NE(c.s->buffer_channel, nullptr);
    EXPECT_EQ(c.s->write_channel, c.s->buffer_channel);
    EXPECT_EQ(c.s->client_version, TLS1_VERSION);
  }
}

TEST(FlexibleAnswer, Ssl2AnswerHandsTheConnectionToTheSsl2Client) {
  for (unsigned long options : {0UL, static_cast<unsigned long>(SSL_OP_NO_TLSv1 | SSL_OP_NO_SSLv3)}) {
    SCOPED_TRACE(options);
    Client c(options);
    c.peer.queue(kSsl2ServerHello);  // the rest of the server hello does not come yet
    EXPECT_EQ(SSL_connect(c.s), -1);
    EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_WANT_READ);
    drain_errors();
    EXPECT_STREQ(SSL_get_version(c.s), "SSLv2");
    EXPECT_EQ(c.s->method, SSLv2_client_method());
    EXPECT_EQ(c.s->handshake_step, SSLv2_client_method()->connect);
    EXPECT_EQ(c.s->v3_state, nullptr);
    ASSERT_NE(c.s->v2_state, nullptr);
    ASSERT_NE(c.s->session, nullptr);
    EXPECT_EQ(c.s->session->ssl_version, SSL2_VERSION);
    // Only a hello that offered more than SSL 2.0 marks the key exchange against rollback.
    EXPECT_EQ(c.s->v2_state->rollback, options == 0 ? 1 : 0);
    EXPECT_EQ(c.s->v2_state->challenge_length, 32);
    // The SSL 2.0 client read on from the seven bytes: it waits in its server-hello state.
    EXPECT_EQ(c.s->state & 0xFFF0, 0x1020);
  }
}

TEST(FlexibleAnswer, DataCallsRunTheHandshakeFirst) {
  Client c;
  EXPECT_EQ(SSL_connect(c.s), -1);  // hello out, no answer yet
  EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_WANT_READ);
  c.peer.queue({21, 3, 1, 0, 2, 2, 40});
  char buffer[8];
  EXPECT_EQ(SSL_read(c.s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{ssl_error(SSL_F_SSL23_GET_SERVER_HELLO, 1040)});

  // Outside a handshake the flexible method has no data calls.
  Client done;
  done.s->handshake_step = done.s->method->connect;
  done.s->state = SSL_ST_OK;
  EXPECT_EQ(SSL_write(done.s, "x", 1), -1);
  EXPECT_EQ(SSL_peek(done.s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                ssl_error(SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED),
                                ssl_error(SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)}));
}

}  // namespace
