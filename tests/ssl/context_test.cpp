// Contexts and connections as a host uses them: the defaults of each method, the control
// commands, the verification settings, channels, the calls before a handshake and the
// classification of results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "crypto/x509/settings.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"
#include "support/ssl_library.h"
// Last: the host's socket headers define names of their own (X509_NAME among them).
#include "crypto/bio/test_sockets.h"

namespace {

using testing_support::drain_errors;
using testing_support::QueuedError;

using testing_support::ssl_error;

const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new testing_support::SslLibrary);

struct MethodCase {
  const char* name;
  const SSL_PROTOCOL_METHOD* (*method)();
  long timeout;
  const char* version;
};
const MethodCase kMethods[] = {
    {"SSLv23", SSLv23_client_method, 300, "TLSv1"},
    {"SSLv2", SSLv2_client_method, 300, "SSLv2"},
    {"SSLv3", SSLv3_client_method, 7200, "SSLv3"},
    {"TLSv1", TLSv1_client_method, 7200, "TLSv1"},
};

TEST(Context, DefaultsOfEachMethod) {
  for (const MethodCase& m : kMethods) {
    SCOPED_TRACE(m.name);
    SSL_CTX* ctx = SSL_CTX_new(m.method());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->session_cache_mode, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 20480);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MAX_CERT_LIST, 0, nullptr), 102400);
    EXPECT_EQ(ctx->session_timeout, m.timeout);
    EXPECT_EQ(ctx->verify_mode, 0);
    EXPECT_EQ(ctx->options, 0u);
    EXPECT_GT(ctx->cipher_list->count(), 0);
    EXPECT_EQ(ctx->cipher_list->count(), ctx->cipher_list_by_id->count());
    EXPECT_NE(ctx->md5, nullptr);
    EXPECT_NE(ctx->sha1, nullptr);
    EXPECT_NE(ctx->md5_v2, nullptr);
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    // Fresh, before any handshake: the method's own version, the client role's reset state.
    EXPECT_STREQ(SSL_get_version(s), m.version);
    EXPECT_EQ(s->state, SSL_ST_BEFORE_CONNECT);
    EXPECT_EQ(s->is_server, 0);
    EXPECT_EQ(SSL_get_peer_certificate(s), nullptr);
    EXPECT_STREQ(SSL_get_suite_name(s), "(NONE)");
    EXPECT_EQ(SSL_get_verify_result(s), 0);
    EXPECT_EQ(SSL_pending(s), 0);
    // The version-flexible method has no records of its own to count before it settles.
    if (ctx->method == SSLv23_client_method()) {
      EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_UNDEFINED_CONST_FUNCTION,
                                                      ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)});
    }
    SSL_free(s);
    SSL_CTX_free(ctx);
    EXPECT_EQ(drain_errors(), std::vector<QueuedError>{});
  }
}

TEST(Context, MissingArguments) {
  EXPECT_EQ(SSL_CTX_new(nullptr), nullptr);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_CTX_NEW, SSL_R_NULL_SSL_METHOD_PASSED)});
  EXPECT_EQ(SSL_new(nullptr), nullptr);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_NEW, SSL_R_NULL_SSL_CTX)});
  SSL_CTX_free(nullptr);
  SSL_free(nullptr);
  EXPECT_EQ(SSL_CTX_set_cipher_rules(nullptr, "HIGH"), 0);
  EXPECT_EQ(drain_errors().size(), 1u);
}

// The commands either table answers itself, and a few the SSL 3.0/TLS entries answer.
TEST(Context, ControlCommands) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  struct Case {
    int command;
    long argument;
    long answer;  // of this call
    long after;   // of the matching reader afterwards (-1: none)
    int reader;
  };
  const Case cases[] = {
      {SSL_CTRL_SET_SESS_CACHE_SIZE, 0, 20480, 0, SSL_CTRL_GET_SESS_CACHE_SIZE},
      {SSL_CTRL_SET_SESS_CACHE_MODE, 3, 2, 3, SSL_CTRL_GET_SESS_CACHE_MODE},
      {SSL_CTRL_SET_MAX_CERT_LIST, 5000, 102400, 5000, SSL_CTRL_GET_MAX_CERT_LIST},
      {SSL_CTRL_SET_READ_AHEAD, 1, 0, 1, SSL_CTRL_GET_READ_AHEAD},
      {SSL_CTRL_OPTIONS, 0x01000000, 0x01000000, -1, 0},
      {SSL_CTRL_OPTIONS, 0x2, 0x01000002, -1, 0},
      {SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, 1, -1, 0},
      {SSL_CTRL_SESS_NUMBER, 0, 0, -1, 0},
      {SSL_CTRL_SESS_CONNECT, 0, 0, -1, 0},
      {SSL_CTRL_SESS_CACHE_FULL, 0, 0, -1, 0},
      {SSL_CTRL_GET_SESSION_REUSED, 0, 0, -1, 0},
      {SSL_CTRL_SET_MTU, 1400, 0, -1, 0},
      {SSL_CTRL_NEED_TMP_RSA, 0, 1, -1, 0},  // no key at all: a temporary one is wanted
      {999, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, c.command, c.argument, nullptr), c.answer);
    if (c.after >= 0) {
      EXPECT_EQ(SSL_CTX_ctrl(ctx, c.reader, 0, nullptr), c.after);
    }
  }
  int argument = 0;
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &argument), 1);
  EXPECT_EQ(ctx->message_callback_arg, &argument);
  // The callback-setting commands are not this library's to answer.
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_RSA_CB, 0, nullptr), 0);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL3_CTX_CTRL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)});

  // A connection copies the options, mode and limit when it is made, then goes its own way.
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_OPTIONS, 0, nullptr), 0x01000002);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_OPTIONS, 0x04000000, nullptr), 0x05000002);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, 0, nullptr), 0x01000002);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_MAX_CERT_LIST, 0, nullptr), 5000);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_MAX_CERT_LIST, 70, nullptr), 5000);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_READ_AHEAD, 0, nullptr), 1);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_MODE, 2, nullptr), 3);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_NUM_RENEGOTIATIONS, 0, nullptr), 0);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_SESS_CACHE_SIZE, 1, nullptr), 0);  // a context's command
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_TMP_RSA, 0, nullptr), 0);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL3_CTRL, ERR_R_PASSED_NULL_PARAMETER)});
  SSL_free(s);
  SSL_CTX_free(ctx);
}

TEST(Context, SslTwoAnswersOnlyWhetherTheSessionWasReused) {
  SSL_CTX* ctx = SSL_CTX_new(SSLv2_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  s->session_reused = 1;
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 1);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_NUM_RENEGOTIATIONS, 0, nullptr), 0);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_NEED_TMP_RSA, 0, nullptr), 0);
  // The commands of both tables still work on an SSL 2.0 context.
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, 1, nullptr), 2);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// Verification mode and callback are copied when a connection is made; the depth reaches
// later connections through the inherited settings.
int accept_everything(int, X509_STORE_CTX*) { return 1; }

TEST(Context, VerificationSettings) {
  SSL_CTX* ctx = SSL_CTX_new(SSLv3_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* before = SSL_new(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_everything);
  SSL_CTX_set_verify_depth(ctx, 3);
  SSL* after = SSL_new(ctx);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(before->verify_mode, 0);
  EXPECT_EQ(before->verify_callback, nullptr);
  EXPECT_EQ(after->verify_mode, SSL_VERIFY_PEER);
  EXPECT_EQ(after->verify_callback, accept_everything);
  EXPECT_EQ(ctx->verify_param->depth, 3);
  EXPECT_EQ(after->verify_param->depth, 3);
  EXPECT_EQ(before->verify_param->depth, -1);
  // A missing file is the store's failure, reported by it.
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, "/nonexistent/kestrav-ca.pem", nullptr), 0);
  EXPECT_FALSE(drain_errors().empty());
  SSL_free(before);
  SSL_free(after);
  SSL_CTX_free(ctx);
}

// The context lives while a connection holds it.
TEST(Context, ConnectionsHoldTheirContext) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ctx->references, 2);
  SSL_CTX_free(ctx);
  EXPECT_EQ(s->ctx->references, 1);
  EXPECT_EQ(SSL_CTX_ctrl(s->ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 20480);
  SSL_free(s);
}

TEST(Connection, SetFdLeavesTheSocketOpen) {
  const test_sockets::Ends ends = test_sockets::pair_ends();
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_set_fd(s, ends.ours), 1);
  EXPECT_EQ(s->read_channel, s->write_channel);
  EXPECT_EQ(BIO_kind(s->read_channel), BIO_KIND_SOCKET);
  // Set again: the first channel is freed, still without closing the socket.
  ASSERT_EQ(SSL_set_fd(s, ends.ours), 1);
  // The buffering channel goes in front of the write channel and out again.
  ASSERT_EQ(ssl_init_wbio_buffer(s, 1), 1);
  EXPECT_EQ(s->write_channel, s->buffer_channel);
  EXPECT_NE(s->read_channel, s->write_channel);
  ASSERT_EQ(ssl_init_wbio_buffer(s, 0), 1);
  EXPECT_EQ(s->write_channel, s->read_channel);
  ASSERT_EQ(ssl_init_wbio_buffer(s, 1), 1);
  SSL_free(s);
  SSL_CTX_free(ctx);
  EXPECT_TRUE(test_sockets::is_open(ends.ours));
  EXPECT_EQ(test_sockets::send_bytes(ends.ours, "k", 1), 1);
  char got = 0;
  EXPECT_EQ(test_sockets::receive_all(ends.peer, &got, 1), 1);
  EXPECT_EQ(got, 'k');
  test_sockets::close_socket(ends.ours);
  test_sockets::close_socket(ends.peer);
}

// Reading or writing before the connection has a role touches nothing and says why.
TEST(Connection, CallsBeforeARole) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(SSL_read(s, buffer, sizeof buffer), -1);
  EXPECT_EQ(SSL_get_error(s, -1), SSL_ERROR_SSL);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_READ, SSL_R_UNINITIALIZED)});
  EXPECT_EQ(SSL_peek(s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_PEEK, SSL_R_UNINITIALIZED)});
  EXPECT_EQ(SSL_write(s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_WRITE, SSL_R_UNINITIALIZED)});
  EXPECT_EQ(SSL_shutdown(s), -1);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_SHUTDOWN, SSL_R_UNINITIALIZED)});
  EXPECT_EQ(SSL_read(s, nullptr, 4), -1);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_READ, ERR_R_PASSED_NULL_PARAMETER)});
  // No method of this library accepts connections.
  EXPECT_EQ(SSL_accept(s), 0);
  EXPECT_EQ(drain_errors(),
            std::vector{ssl_error(SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)});
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// After the closure alerts: a received close-notify ends reading with 0 ("closed
// cleanly"); the own one ends writing.
TEST(Connection, AfterClosure) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  static_cast<void>(SSL_connect(s));  // the handshake is not in this library yet
  drain_errors();
  ASSERT_NE(s->handshake_step, nullptr);
  s->state = SSL_ST_OK;
  s->shutdown = SSL_RECEIVED_SHUTDOWN;
  s->v3_state->warn_alert = SSL_AD_CLOSE_NOTIFY;
  char buffer[4];
  EXPECT_EQ(SSL_read(s, buffer, sizeof buffer), 0);
  EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(SSL_peek(s, buffer, sizeof buffer), 0);
  s->shutdown |= SSL_SENT_SHUTDOWN;
  EXPECT_EQ(SSL_write(s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_WRITE, SSL_R_PROTOCOL_IS_SHUTDOWN)});
  SSL_free(s);
  SSL_CTX_free(ctx);
}

TEST(Connection, ClearRefusesAConnectionInARenegotiation) {
  SSL_CTX* ctx = SSL_CTX_new(SSLv3_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  s->new_session = 1;
  EXPECT_EQ(SSL_clear(s), 0);
  EXPECT_EQ(drain_errors(), std::vector{ssl_error(SSL_F_SSL_CLEAR, ERR_R_INTERNAL_ERROR)});
  s->new_session = 0;
  s->version = 0x0123;
  s->io_wait = SSL_READING;
  EXPECT_EQ(SSL_clear(s), 1);
  EXPECT_EQ(s->version, SSL3_VERSION);
  EXPECT_EQ(s->io_wait, SSL_NOTHING);
  EXPECT_EQ(s->state, SSL_ST_BEFORE_CONNECT);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// A version-flexible connection that settled on SSL 3.0 returns to its context's method
// when reset without a session.
TEST(Connection, ClearReturnsToTheContextsMethod) {
  SSL_CTX* ctx = SSL_CTX_new(SSLv23_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  s->method = SSLv3_client_method();
  s->version = SSL3_VERSION;
  EXPECT_STREQ(SSL_get_version(s), "SSLv3");
  EXPECT_EQ(SSL_clear(s), 1);
  EXPECT_EQ(s->method, SSLv23_client_method());
  EXPECT_STREQ(SSL_get_version(s), "TLSv1");
  EXPECT_NE(s->v3_state, nullptr);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// The classification of results, in the order its steps are tested.
TEST(GetError, Classification) {
  const test_sockets::Ends ends = test_sockets::pair_ends();
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_set_fd(s, ends.ours), 1);
  BIO* channel = s->read_channel;
  struct Case {
    const char* name;
    int ret;
    int io_wait;
    int flags;
    int retry_reason;
    int shutdown;
    int version;
    int error_library;  // 0: an empty queue
    int expected;
  };
  const Case cases[] = {
      {"positive", 1, SSL_READING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, ERR_LIB_SSL, SSL_ERROR_NONE},
      {"protocol error first", -1, SSL_READING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, ERR_LIB_SSL,
       SSL_ERROR_SSL},
      {"system error first", -1, SSL_READING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, ERR_LIB_SYS,
       SSL_ERROR_SYSCALL},
      {"reading, retry read", -1, SSL_READING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_READ},
      {"reading, retry write", -1, SSL_READING, BIO_RETRY_WRITE, 0, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_WRITE},
      {"reading, both", -1, SSL_READING, BIO_RETRY_READ | BIO_RETRY_WRITE, 0, 0, TLS1_VERSION, 0,
       SSL_ERROR_WANT_READ},
      {"writing, both", -1, SSL_WRITING, BIO_RETRY_READ | BIO_RETRY_WRITE, 0, 0, TLS1_VERSION, 0,
       SSL_ERROR_WANT_WRITE},
      {"writing, retry read", -1, SSL_WRITING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_READ},
      {"special, connect", -1, SSL_READING, BIO_RETRY_SPECIAL, 2, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_CONNECT},
      {"special, accept", -1, SSL_WRITING, BIO_RETRY_SPECIAL, 3, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_ACCEPT},
      {"special, other", -1, SSL_WRITING, BIO_RETRY_SPECIAL, 1, 0, TLS1_VERSION, 0, SSL_ERROR_SYSCALL},
      {"no retry flag", -1, SSL_READING, 0, 0, 0, TLS1_VERSION, 0, SSL_ERROR_SYSCALL},
      {"certificate lookup", -1, SSL_X509_LOOKUP, 0, 0, 0, TLS1_VERSION, 0, SSL_ERROR_WANT_X509_LOOKUP},
      {"nothing pending", -1, SSL_NOTHING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, 0, SSL_ERROR_SYSCALL},
      {"zero after close-notify", 0, SSL_NOTHING, 0, 0, SSL_RECEIVED_SHUTDOWN, TLS1_VERSION, 0,
       SSL_ERROR_ZERO_RETURN},
      {"zero without close-notify", 0, SSL_NOTHING, 0, 0, 0, TLS1_VERSION, 0, SSL_ERROR_SYSCALL},
      {"zero under SSL 2.0", 0, SSL_NOTHING, 0, 0, 0, SSL2_VERSION, 0, SSL_ERROR_ZERO_RETURN},
      {"zero while reading", 0, SSL_READING, BIO_RETRY_READ, 0, 0, TLS1_VERSION, 0, SSL_ERROR_SYSCALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drain_errors();
    if (c.error_library != 0) ERR_push_error(c.error_library, 1, 2, __FILE__, __LINE__);
    s->io_wait = c.io_wait;
    BIO_flags_clear(channel, BIO_RETRY_FLAGS);
    BIO_flags_set(channel, c.flags);
    channel->retry_reason = c.retry_reason;
    s->shutdown = c.shutdown;
    s->version = c.version;
    EXPECT_EQ(SSL_get_error(s, c.ret), c.expected);
  }
  // The other warning alert last received keeps a zero result from counting as a clean close.
  drain_errors();
  s->version = TLS1_VERSION;
  s->shutdown = SSL_RECEIVED_SHUTDOWN;
  s->v3_state->warn_alert = 90;
  EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_SYSCALL);
  SSL_free(s);
  SSL_CTX_free(ctx);
  test_sockets::close_socket(ends.ours);
  test_sockets::close_socket(ends.peer);
}

}  // namespace

namespace {

// What the library's initialisation files in the name registry, aliases included, and the
// SHA-2 digests with their RSA signature names, without which a server certificate signed
// with SHA-256 could not be verified.
TEST(LibraryInit, RegistersTheProtocolsAlgorithms) {
  for (const char* name :
       {"DES-CBC", "DES-EDE3-CBC", "RC4", "RC2-CBC", "AES-128-CBC", "AES-192-CBC", "AES-256-CBC"}) {
    EXPECT_NE(EVP_cipher_by_name(name), nullptr) << name;
  }
  const struct {
    const char* name;
    const EVP_MD* digest;
  } digests[] = {
      {"MD2", EVP_md2()},           {"MD5", EVP_md5()},           {"ssl2-md5", EVP_md5()},
      {"ssl3-md5", EVP_md5()},      {"SHA1", EVP_sha1()},         {"ssl3-sha1", EVP_sha1()},
      {"RSA-SHA1", EVP_sha1()},     {"RSA-SHA1-2", EVP_sha1()},   {"DSA-SHA1", EVP_dss1()},
      {"DSA-SHA1-old", EVP_dss1()}, {"DSS1", EVP_dss1()},         {"dss1", EVP_dss1()},
      {"SHA224", EVP_sha224()},     {"RSA-SHA224", EVP_sha224()}, {"SHA256", EVP_sha256()},
      {"RSA-SHA256", EVP_sha256()}, {"SHA384", EVP_sha384()},     {"RSA-SHA384", EVP_sha384()},
      {"SHA512", EVP_sha512()},     {"RSA-SHA512", EVP_sha512()},
  };
  for (const auto& d : digests) EXPECT_EQ(EVP_digest_by_name(d.name), d.digest) << d.name;
  // A second call registers the same again.
  EXPECT_EQ(SSL_library_init(), 1);
  EXPECT_EQ(EVP_digest_by_name("ssl3-sha1"), EVP_sha1());
}

TEST(Context, CipherRules) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  const int before = ctx->cipher_list->count();
  ASSERT_EQ(SSL_CTX_set_cipher_rules(ctx, "AES256-SHA:DES-CBC3-SHA"), 1);
  ASSERT_EQ(ctx->cipher_list->count(), 2);
  EXPECT_STREQ(ctx->cipher_list->value(0)->name, "AES256-SHA");
  EXPECT_EQ(ctx->cipher_list_by_id->count(), 2);
  // A rule string that selects nothing changes nothing.
  EXPECT_EQ(SSL_CTX_set_cipher_rules(ctx, "eNULL:!eNULL"), 0);
  EXPECT_EQ(drain_errors().size(), 1u);
  EXPECT_EQ(ctx->cipher_list->count(), 2);
  EXPECT_GT(before, 2);
  SSL_CTX_free(ctx);
}

// The version-flexible client's data calls run its handshake first; with no handshake to
// run they fail cleanly.
TEST(Connection, VersionFlexibleCallsRunTheHandshakeFirst) {
  SSL_CTX* ctx = SSL_CTX_new(SSLv23_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  EXPECT_LE(SSL_connect(s), 0);
  drain_errors();
  char buffer[4] = {};
  EXPECT_EQ(SSL_read(s, buffer, sizeof buffer), -1);
  auto errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), ssl_error(SSL_F_SSL23_READ, SSL_R_SSL_HANDSHAKE_FAILURE));
  EXPECT_EQ(SSL_write(s, buffer, sizeof buffer), -1);
  errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), ssl_error(SSL_F_SSL23_WRITE, SSL_R_SSL_HANDSHAKE_FAILURE));
  // Outside a handshake there is nothing the version-flexible method could read.
  s->state = SSL_ST_OK;
  EXPECT_EQ(SSL_peek(s, buffer, sizeof buffer), -1);
  EXPECT_EQ(drain_errors(),
            std::vector{ssl_error(SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)});
  SSL_free(s);
  SSL_CTX_free(ctx);
}

}  // namespace

namespace {

// The classification over the real record layer and a socket: nothing to read yet, a clean
// close-notify, a fatal alert, and a peer that just goes away.
TEST(GetError, OverASocket) {
  const struct {
    const char* name;
    std::string peer_sends;
    bool peer_closes;
    int result;
    int expected;
  } cases[] = {
      {"nothing yet", "", false, -1, SSL_ERROR_WANT_READ},
      {"close-notify", std::string("\x15\x03\x01\x00\x02\x01\x00", 7), false, 0, SSL_ERROR_ZERO_RETURN},
      {"fatal alert", std::string("\x15\x03\x01\x00\x02\x02\x28", 7), false, 0, SSL_ERROR_SSL},
      {"peer gone", "", true, 0, SSL_ERROR_SYSCALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_sockets::Ends ends = test_sockets::pair_ends();
    test_sockets::set_non_blocking(ends.ours);
    SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(SSL_set_fd(s, ends.ours), 1);
    // The client role as SSL_connect gives it, without a handshake on the wire.
    s->handshake_step = s->method->connect;
    s->state = SSL_ST_OK;
    if (!c.peer_sends.empty()) {
      ASSERT_EQ(
          test_sockets::send_bytes(ends.peer, c.peer_sends.data(), static_cast<int>(c.peer_sends.size())),
          static_cast<int>(c.peer_sends.size()));
    }
    if (c.peer_closes) {
      test_sockets::close_socket(ends.peer);
      ends.peer = -1;
    }
    test_sockets::wait_readable(ends.ours, c.peer_sends.empty() && !c.peer_closes ? 0 : 2000);
    char buffer[16];
    const int n = SSL_read(s, buffer, sizeof buffer);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(SSL_get_error(s, n), c.expected);
    const auto errors = drain_errors();
    if (c.expected == SSL_ERROR_SSL) {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().reason, SSL_AD_REASON_OFFSET + SSL_AD_HANDSHAKE_FAILURE);
    }
    SSL_free(s);
    SSL_CTX_free(ctx);
    test_sockets::close_socket(ends.ours);
    if (ends.peer >= 0) test_sockets::close_socket(ends.peer);
  }
}

}  // namespace
