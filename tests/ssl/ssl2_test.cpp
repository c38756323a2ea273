// The SSL 2.0 client against a scripted SSL 2.0 server (ssl2_peer.py, pycryptodome) over a
// socket pair: every suite with a 64 KB echo both ways, the rollback mark of the encrypted
// key, resumption, and the hostile answers that must end in a clean error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/pem/pem.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rand/rand.h"
#include "crypto/x509/x509.h"
#include "handshake_support.h"
#include "ssl/s2/s2_local.h"
#include "support/errors.h"
#include "support/script_peer.h"
#include "support/ssl_library.h"

namespace {

using testing_support::drain_errors;
using testing_support::QueuedError;

class Library : public testing_support::SslLibrary {
 public:
  void SetUp() override {
    SslLibrary::SetUp();
    const unsigned char seed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    RAND_seed(seed, sizeof seed);
  }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

std::string data_dir() {
  const char* data = std::getenv("KESTRAV_TEST_DATA");
  return std::string(data != nullptr ? data : "tests/data");
}

std::string hex(const unsigned char* p, int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The JSON head of a script with the server's key and certificate; the caller adds fields.
std::string script(const std::string& fields = "", const std::string& cert = "server_cert.der") {
  const std::string dir = data_dir() + "/ssl/ssl2/";
  std::string out = "{\"key\": \"" + dir + "server_key.pem\", \"cert\": \"" + dir + cert + "\"";
  if (!fields.empty()) out += ", " + fields;
  return out + "}";
}

// The scripted server on the other end of a socket pair.
struct Peer : testing_support::ScriptProcess {
  explicit Peer(const std::string& text)
      : ScriptProcess(
            testing_support::start_script_peer(testing_support::ssl_peer_program("ssl2_peer.py"), text)) {}
  // Closes our end and returns what the peer printed.
  std::string finish() { return testing_support::finish_script_peer(this); }
  ~Peer() { finish(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
};

// A value of one field of the first event of this name in the peer's output ("" if none).
std::string field(const std::string& events, const std::string& event, const std::string& name) {
  const std::size_t at = events.find("\"event\": \"" + event + "\"");
  if (at == std::string::npos) return "";
  const std::size_t end = events.find('\n', at);
  const std::string line = events.substr(at, end - at);
  const std::size_t k = line.find("\"" + name + "\": ");
  if (k == std::string::npos) return "";
  std::size_t v = k + name.size() + 4;
  if (line[v] == '"') return line.substr(v + 1, line.find('"', v + 1) - v - 1);
  const std::size_t stop = line.find_first_of(",}", v);
  return line.substr(v, stop - v);
}

bool has_reason(const std::vector<QueuedError>& errors, int reason) {
  return std::any_of(errors.begin(), errors.end(),
                     [&](const QueuedError& e) { return e.library == ERR_LIB_SSL && e.reason == reason; });
}

// A client connection on the SSL 2.0 method (or another) over the peer's socket pair.
struct Client {
  SSL_CTX* ctx = nullptr;
  SSL* s = nullptr;
  explicit Client(const SSL_PROTOCOL_METHOD* method = SSLv2_client_method()) {
    ctx = SSL_CTX_new(method);
    EXPECT_NE(ctx, nullptr);
    s = SSL_new(ctx);
    EXPECT_NE(s, nullptr);
  }
  ~Client() {
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

// Writes all of data and reads as much back, in the calls a host would make.
void echo(SSL* s, std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> sent(size);
  for (auto& b : sent) b = static_cast<unsigned char>(rng());
  ASSERT_EQ(SSL_write(s, sent.data(), static_cast<int>(size)), static_cast<int>(size)) << "seed " << seed;
  std::vector<unsigned char> got;
  unsigned char buffer[20000];
  while (got.size() < size) {
    const int n = SSL_read(s, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes, seed " << seed;
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_TRUE(got == sent) << "seed " << seed;
}

struct SuiteCase {
  const char* name;
  int clear;   // bytes of the master key sent in the clear
  int secret;  // bytes sent encrypted
  bool escape;
};

// The case's name stands for it in the test's name and its messages; printing the raw bytes
// would read the struct's padding.
void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.name << (c.escape ? " (escape)" : ""); }

class Ssl2Suites : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(Ssl2Suites, HandshakeAndEchoBothWays) {
  const SuiteCase& c = GetParam();
  std::string fields = "\"suites\": [\"" + std::string(c.name) + "\"], \"echo\": 65536";
  if (c.escape) fields += ", \"escape\": true";
  Peer peer(script(fields));
  Client client;
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  ASSERT_EQ(SSL_connect(client.s), 1) << ::testing::PrintToString(drain_errors());
  EXPECT_STREQ(SSL_get_version(client.s), "SSLv2");
  EXPECT_STREQ(SSL_get_suite_name(client.s), c.name);
  echo(client.s, 65536, 1234);
  SSL_shutdown(client.s);
  const std::string events = peer.finish();
  EXPECT_EQ(field(events, "master_key", "suite"), c.name) << events;
  EXPECT_EQ(field(events, "master_key", "clear"), std::to_string(c.clear));
  EXPECT_EQ(field(events, "master_key", "secret"), std::to_string(c.secret));
  EXPECT_EQ(field(events, "master_key", "rollback"), "false");
  EXPECT_EQ(field(events, "client_finished", "ok"), "true");
  EXPECT_EQ(field(events, "received", "length"), "65536") << events;
  // Once the server used the escape bit, the client writes 3-byte headers with it.
  EXPECT_EQ(events.find("\"escape\": 0") == std::string::npos, c.escape) << events;
  EXPECT_EQ(events.find("fault"), std::string::npos) << events;
}

INSTANTIATE_TEST_SUITE_P(
    All, Ssl2Suites,
    ::testing::Values(SuiteCase{"RC4-MD5", 0, 16, false}, SuiteCase{"EXP-RC4-MD5", 11, 5, false},
                      SuiteCase{"RC2-CBC-MD5", 0, 16, false}, SuiteCase{"EXP-RC2-CBC-MD5", 11, 5, false},
                      SuiteCase{"DES-CBC-MD5", 0, 8, false}, SuiteCase{"DES-CBC3-MD5", 0, 24, false},
                      SuiteCase{"RC4-MD5", 0, 16, true}, SuiteCase{"DES-CBC3-MD5", 0, 24, true}),
    [](const auto& test_info) {
      std::string name = test_info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name + (test_info.param.escape ? "_escape" : "");
    });

// The version-flexible client's hello, as it goes out before the server has answered: an
// SSL 2.0-compatible record offering TLS 1.0 with a 32-byte challenge.
std::vector<unsigned char> flexible_hello(const unsigned char* challenge) {
  const unsigned char specs[] = {0x01, 0x00, 0x80, 0x07, 0x00, 0xC0, 0x00, 0x00, 0x35};
  std::vector<unsigned char> body = {1, 3, 1, 0, sizeof specs, 0, 0, 0, 32};
  body.insert(body.end(), specs, specs + sizeof specs);
  body.insert(body.end(), challenge, challenge + 32);
  std::vector<unsigned char> record = {static_cast<unsigned char>(0x80 | (body.size() >> 8)),
                                       static_cast<unsigned char>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// Hands a version-flexible connection to the SSL 2.0 client as the version-flexible client
// does once it has seen an SSL 2.0 server hello in the first 7 bytes of the answer.
int connect_from_flexible(SSL* s, int fd, int rollback) {
  unsigned char challenge[32];
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<unsigned char> hello = flexible_hello(challenge);
  if (::write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) return -1;
  unsigned char first[7];
  for (std::size_t got = 0; got < sizeof first;) {
    const ssize_t n = ::read(fd, first + got, sizeof first - got);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  s->is_server = 0;
  if (!ssl2_enter_from_flexible(s, first, 7, challenge, 32, rollback)) return -1;
  ssl3_free_state(s);
  if (!BUF_MEM_grow(s->handshake_buffer, SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER)) return -1;
  s->handshake_step = s->method->connect;
  s->handshake_length = 0;
  if (!ssl_new_client_session(s)) return -1;
  return SSL_connect(s);
}

TEST(Ssl2Rollback, MarkedOnlyWhenEnteredFromTheFlexibleHello) {
  {
    Peer peer(script("\"suites\": [\"DES-CBC3-MD5\"], \"echo\": 100"));
    Client client(SSLv23_client_method());
    ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
    client.s->handshake_buffer = BUF_MEM_new();
    ASSERT_EQ(connect_from_flexible(client.s, peer.fd, 1), 1) << ::testing::PrintToString(drain_errors());
    EXPECT_EQ(client.s->method, SSLv2_client_method());
    EXPECT_STREQ(SSL_get_version(client.s), "SSLv2");
    echo(client.s, 100, 7);
    const std::string events = peer.finish();
    EXPECT_EQ(field(events, "client_hello", "version"), "769") << events;
    EXPECT_EQ(field(events, "master_key", "rollback"), "true") << events;
    EXPECT_EQ(field(events, "client_finished", "ok"), "true");
  }
  {
    // Through the SSL 2.0 method the padding carries no mark.
    Peer peer(script("\"suites\": [\"DES-CBC3-MD5\"]"));
    Client client;
    ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
    ASSERT_EQ(SSL_connect(client.s), 1);
    const std::string events = peer.finish();
    EXPECT_EQ(field(events, "client_hello", "version"), "2");
    EXPECT_EQ(field(events, "master_key", "rollback"), "false") << events;
  }
}

TEST(Ssl2Rollback, FlexibleClientAgainstAnSsl2Server) {
  // The version-flexible client's own hello and hand-over: offering TLS 1.0 marks the key;
  // offering SSL 2.0 alone does not.
  for (const long options : {0L, 0x02000000L | 0x04000000L}) {
    SCOPED_TRACE(options);
    Peer peer(script("\"suites\": [\"RC4-MD5\", \"EXP-RC2-CBC-MD5\"], \"echo\": 3000"));
    Client client(SSLv23_client_method());
    SSL_CTX_ctrl(client.ctx, SSL_CTRL_OPTIONS, options, nullptr);
    SSL_ctrl(client.s, SSL_CTRL_OPTIONS, options, nullptr);
    ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
    ASSERT_EQ(SSL_connect(client.s), 1) << ::testing::PrintToString(drain_errors());
    EXPECT_STREQ(SSL_get_version(client.s), "SSLv2");
    echo(client.s, 3000, 11);
    const std::string events = peer.finish();
    EXPECT_EQ(field(events, "client_hello", "version"), options == 0 ? "769" : "2") << events;
    EXPECT_EQ(field(events, "master_key", "rollback"), options == 0 ? "true" : "false") << events;
    EXPECT_EQ(field(events, "client_finished", "ok"), "true") << events;
  }
}

TEST(Ssl2Rollback, OneFlexibleContextForAnSsl2AndATls1Server) {
  // The same version-flexible context settles on SSL 2.0 with the scripted server and on
  // TLS 1.0 with gnutls-serv.
  hs_test::Process gnutls;
  const std::vector<std::string> arguments = {
      "--echo",
      "-a",
      "--priority",
      "NONE:+COMP-NULL:+SIGN-ALL:+AES-128-CBC:+RSA:+SHA1:%UNSAFE_RENEGOTIATION:+VERS-TLS1.0",
      "--x509certfile",
      hs_test::pki("rsa.pem"),
      "--x509keyfile",
      hs_test::pki("rsa.key")};
  if (!hs_test::start_gnutls(&gnutls, arguments)) GTEST_SKIP() << "no gnutls-serv";
  SSL_CTX* ctx = SSL_CTX_new(SSLv23_client_method());
  ASSERT_NE(ctx, nullptr);
  for (int round = 0; round < 2; ++round) {
    {
      Peer peer(script("\"suites\": [\"DES-CBC3-MD5\"], \"echo\": 500"));
      SSL* s = SSL_new(ctx);
      ASSERT_EQ(SSL_set_fd(s, peer.fd), 1);
      ASSERT_EQ(SSL_connect(s), 1) << ::testing::PrintToString(drain_errors());
      EXPECT_STREQ(SSL_get_version(s), "SSLv2");
      echo(s, 500, 13);
      SSL_free(s);
      EXPECT_EQ(field(peer.finish(), "master_key", "rollback"), "true");
    }
    const int fd = hs_test::connect_loopback(gnutls.port);
    ASSERT_GE(fd, 0);
    SSL* s = SSL_new(ctx);
    ASSERT_EQ(SSL_set_fd(s, fd), 1);
    ASSERT_EQ(SSL_connect(s), 1) << hs_test::drain_queue();
    EXPECT_STREQ(SSL_get_version(s), "TLSv1");
    const char line[] = "one context, two versions\n";
    EXPECT_EQ(SSL_write(s, line, sizeof line - 1), static_cast<int>(sizeof line - 1));
    char back[64];
    int got = 0;
    while (got < static_cast<int>(sizeof line - 1)) {
      const int n = SSL_read(s, back + got, static_cast<int>(sizeof back) - got);
      ASSERT_GT(n, 0);
      got += n;
    }
    EXPECT_EQ(std::string(back, static_cast<std::size_t>(got)), line);
    SSL_free(s);
    ::close(fd);
  }
  SSL_CTX_free(ctx);
}

// One full handshake, then a second connection that offers its session.
class Ssl2Resume : public ::testing::Test {
 protected:
  void first_handshake(Client& client) {
    Peer peer(script("\"suites\": [\"RC2-CBC-MD5\"], \"session_id\": \"" + std::string(32, 'a') + "\""));
    ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
    ASSERT_EQ(SSL_connect(client.s), 1);
    events = peer.finish();
    ASSERT_EQ(client.s->session->session_id_length, 16);
    ASSERT_EQ(SSL_shutdown(client.s), 1);
    ASSERT_EQ(SSL_clear(client.s), 1);
    ASSERT_NE(client.s->session, nullptr);
  }
  // The second server's script: a hit with the session's secrets, its finished message
  // carrying finished_id.
  static std::string resume_script(const SSL_SESSION* session, const std::string& finished_id) {
    return script("\"hit\": true, \"suite\": \"RC2-CBC-MD5\", \"master\": \"" +
                  hex(session->master_key, session->master_key_length) + "\", \"key_arg\": \"" +
                  hex(session->key_arg, session->key_arg_length) + "\", \"session_id\": \"" + finished_id +
                  "\", \"echo\": 1000");
  }
  std::string events;
};

TEST_F(Ssl2Resume, RightAndWrongSessionId) {
  for (const unsigned long options : {0UL, 0x1UL}) {
    for (const bool right : {true, false}) {
      SCOPED_TRACE(std::to_string(options) + (right ? " right id" : " wrong id"));
      Client client;
      first_handshake(client);
      SSL_ctrl(client.s, SSL_CTRL_OPTIONS, static_cast<long>(options), nullptr);
      const std::string id = right ? std::string(32, 'a') : std::string(32, 'b');
      Peer peer(resume_script(client.s->session, id));
      ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
      const int result = SSL_connect(client.s);
      const auto errors = drain_errors();
      if (right || options != 0) {
        EXPECT_EQ(result, 1) << ::testing::PrintToString(errors);
        EXPECT_EQ(SSL_ctrl(client.s, 8, 0, nullptr), 1);
        echo(client.s, 1000, 3);
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(has_reason(errors, SSL_R_SSL_SESSION_ID_IS_DIFFERENT))
            << ::testing::PrintToString(errors);
      }
      const std::string second = peer.finish();
      EXPECT_EQ(field(second, "client_hello", "session_id"), std::string(32, 'a')) << second;
      EXPECT_EQ(field(second, "client_finished", "ok"), "true") << second;
    }
  }
}

TEST_F(Ssl2Resume, ResumedConnectionReportsTheSessionsChainCheck) {
  // The server's certificate is self-signed and not in the store: the first handshake's
  // check failed, and a fresh connection resuming the session must not report success.
  Client first;
  first_handshake(first);
  const long result = first.s->session->verify_result;
  ASSERT_NE(result, 0);
  Client second;
  second.s->session = first.s->session;
  first.s->session = nullptr;
  ASSERT_EQ(second.s->verify_result, 0);
  Peer peer(resume_script(second.s->session, std::string(32, 'a')));
  ASSERT_EQ(SSL_set_fd(second.s, peer.fd), 1);
  ASSERT_EQ(SSL_connect(second.s), 1) << ::testing::PrintToString(drain_errors());
  EXPECT_EQ(SSL_get_verify_result(second.s), result);
  echo(second.s, 1000, 9);
  X509* certificate = SSL_get_peer_certificate(second.s);
  EXPECT_NE(certificate, nullptr);
  X509_free(certificate);
}

// The handshake fails with reason among the errors, and the peer reported `event` with
// `name` set to `value`.
void expect_refused(Client& client, Peer& peer, int reason, const char* event, const char* name,
                    const char* value) {
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  EXPECT_EQ(SSL_connect(client.s), -1);
  const auto errors = drain_errors();
  EXPECT_TRUE(has_reason(errors, reason)) << ::testing::PrintToString(errors);
  const std::string events = peer.finish();
  EXPECT_EQ(field(events, event, name), value) << events;
}

TEST(Ssl2Resume2, HitOnAFreshSessionIsRefused) {
  // A server that claims to resume although the client offered nothing: the session has no
  // certificate and no keys, and the client stops before deriving any.
  Peer peer(script("\"hit\": true, \"suite\": \"RC4-MD5\", \"master\": \"\""));
  Client client;
  expect_refused(client, peer, ERR_R_INTERNAL_ERROR, "error", "code", "0");
}

TEST(Ssl2ClientCertificate, RequestAnsweredWithNoCertificate) {
  Peer peer(script("\"suites\": [\"RC4-MD5\"], \"request_cert\": true, \"echo\": 10"));
  Client client;
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  ASSERT_EQ(SSL_connect(client.s), 1) << ::testing::PrintToString(drain_errors());
  echo(client.s, 10, 5);
  const std::string events = peer.finish();
  EXPECT_EQ(field(events, "certificate_answer", "data"), "000002") << events;
}

// The first object of a PEM file, or null.
template <typename T>
T* read_pem(const std::string& path, T* (*reader)(BIO*, T**, pem_password_cb, void*)) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  T* object = reader(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  return object;
}

TEST(Ssl2ClientCertificate, KeyThatCannotSignEndsTheHandshake) {
  // A DSA certificate and key cannot make the MD5-with-RSA signature the answer needs: the
  // client answers with an error message and fails, instead of sending an empty signature.
  X509* certificate = read_pem(hs_test::pki("dsa.pem"), PEM_read_bio_X509);
  EVP_PKEY* key = read_pem(hs_test::pki("dsa.key"), PEM_read_bio_PrivateKey);
  ASSERT_NE(certificate, nullptr);
  ASSERT_NE(key, nullptr);
  Peer peer(script("\"suites\": [\"RC4-MD5\"], \"request_cert\": true"));
  Client client;
  ASSERT_EQ(ssl_use_certificate(client.s, certificate), 1);
  ASSERT_EQ(ssl_use_private_key(client.s, key), 1);
  X509_free(certificate);
  EVP_PKEY_free(key);
  expect_refused(client, peer, ERR_R_EVP_LIB, "certificate_answer", "data", "000000");
}

struct HostileCase {
  const char* label;
  std::string fields;
  int reason;
  const char* peer_error;  // the error code the peer receives, or null
  bool read_ahead = false;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

class Ssl2Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Ssl2Hostile, CleanErrorWithItsReason) {
  const HostileCase& c = GetParam();
  Peer peer(script(c.fields, std::string(c.label) == "dsa_certificate" ? "dsa_cert.der" : "server_cert.der"));
  Client client;
  if (std::string(c.label) == "no_common_suite") {
    ASSERT_EQ(SSL_CTX_set_cipher_rules(client.ctx, "RC4-MD5"), 1);
  }
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  if (c.read_ahead) SSL_ctrl(client.s, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  const int result = SSL_connect(client.s);
  EXPECT_LE(result, 0);
  EXPECT_EQ(SSL_get_error(client.s, result), SSL_ERROR_SSL);
  const auto errors = drain_errors();
  EXPECT_TRUE(has_reason(errors, c.reason)) << ::testing::PrintToString(errors);
  const std::string events = peer.finish();
  if (c.peer_error != nullptr) {
    EXPECT_EQ(field(events, "error", "code"), c.peer_error) << events;
  }
  EXPECT_EQ(events.find("fault"), std::string::npos) << events;
}

INSTANTIATE_TEST_SUITE_P(
    All, Ssl2Hostile,
    ::testing::Values(
        HostileCase{"error_answers_hello", "\"first\": [\"error\", 1]", SSL_R_PEER_ERROR_NO_CIPHER, nullptr},
        HostileCase{"error_no_certificate", "\"first\": [\"error\", 2]", SSL_R_PEER_ERROR_NO_CERTIFICATE,
                    nullptr},
        HostileCase{"error_unknown_code", "\"first\": [\"error\", 77]", SSL_R_UNKNOWN_REMOTE_ERROR_TYPE,
                    nullptr},
        HostileCase{"no_common_suite", "\"suites\": [\"DES-CBC3-MD5\"]", SSL_R_NO_CIPHER_MATCH, "1"},
        HostileCase{"empty_suite_list", "\"suites\": []", SSL_R_NO_CIPHER_LIST, "1"},
        HostileCase{"suite_list_not_of_threes", "\"hello\": {\"csl\": 17}",
                    SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST, nullptr},
        HostileCase{"bad_mac", "\"suites\": [\"RC4-MD5\"], \"verify\": \"bad_mac\"", SSL_R_BAD_MAC_DECODE,
                    nullptr},
        HostileCase{"bad_mac_block", "\"suites\": [\"DES-CBC-MD5\"], \"verify\": \"bad_mac\"",
                    SSL_R_BAD_MAC_DECODE, nullptr},
        HostileCase{"illegal_padding", "\"suites\": [\"DES-CBC-MD5\"], \"verify\": \"bad_padding\"",
                    SSL_R_ILLEGAL_PADDING, nullptr},
        HostileCase{"padding_in_clear_text", "\"hello\": {\"padding\": 1}", SSL_R_ILLEGAL_PADDING, nullptr},
        HostileCase{"wrong_challenge", "\"suites\": [\"RC4-MD5\"], \"verify\": \"bad_challenge\"",
                    SSL_R_CHALLENGE_IS_DIFFERENT, "0"},
        HostileCase{"connection_id_of_17", "\"conn_id\": \"" + std::string(34, 'c') + "\"",
                    SSL_R_SSL2_CONNECTION_ID_TOO_LONG, "0"},
        HostileCase{"hello_over_the_message_limit", "\"hello\": {\"cert_length\": 16000, \"csl\": 357}",
                    SSL_R_MESSAGE_TOO_LONG, nullptr},
        HostileCase{"not_a_server_hello", "\"first\": [\"raw\", \"800b070000000000000000000000\"]",
                    SSL_R_READ_WRONG_PACKET_TYPE, "0"},
        HostileCase{"certificate_not_der", "\"hello\": {\"cert_length\": 20}", ERR_R_X509_LIB, "4"},
        HostileCase{"dsa_certificate", "", SSL_R_PUBLIC_KEY_NOT_RSA, "4"},
        HostileCase{"reuse_with_certificate",
                    "\"hit\": true, \"hit_lists\": true, \"suite\": \"RC4-MD5\", \"master\": \"\"",
                    SSL_R_REUSE_CIPHER_LIST_NOT_ZERO, nullptr}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

TEST(Ssl2Hostile2, ServerHelloWithOneByteChanged) {
  // Any byte of the server hello, header included, changed: a clean error or a closed
  // connection, never a crash, a read out of bounds or a wait.
  for (int seed = 0; seed < 80; ++seed) {
    SCOPED_TRACE(seed);
    Peer peer(script("\"flip\": " + std::to_string(seed * 7919 + 13)));
    Client client;
    ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
    const int result = SSL_connect(client.s);
    EXPECT_LE(result, 0);
    const int kind = SSL_get_error(client.s, result);
    EXPECT_TRUE(kind == SSL_ERROR_SSL || kind == SSL_ERROR_ZERO_RETURN) << kind;
    if (result < 0) {
      EXPECT_FALSE(drain_errors().empty());
    }
    ERR_clear_queue();
    peer.finish();
  }
}

TEST(Ssl2Records, LongestRecordWithReadAheadStaysInTheBuffer) {
  // The verify and finished messages and application bytes in one record of 32767 bytes,
  // read with read-ahead: the record fills the buffer exactly and nothing is written past
  // it (the address sanitizer watches).
  Peer peer(script("\"suites\": [\"RC4-MD5\"], \"verify\": \"long\""));
  Client client;
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  SSL_ctrl(client.s, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  ASSERT_EQ(SSL_connect(client.s), 1) << ::testing::PrintToString(drain_errors());
  const int rest = 32767 - 16 - 34;
  EXPECT_EQ(SSL_pending(client.s), rest);
  std::vector<unsigned char> buffer(40000, 0xEE);
  EXPECT_EQ(SSL_peek(client.s, buffer.data(), 10), 10);
  EXPECT_EQ(SSL_read(client.s, buffer.data(), 40000), rest);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + rest, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(SSL_pending(client.s), 0);
  peer.finish();
}

TEST(Ssl2Records, RecordCutShortEndsWithoutWaiting) {
  // A header that announces 32767 bytes, then the end of the stream.
  Peer peer(script("\"suites\": [\"RC4-MD5\"], \"verify\": \"cut\""));
  Client client;
  ASSERT_EQ(SSL_set_fd(client.s, peer.fd), 1);
  EXPECT_EQ(SSL_connect(client.s), 0);
  EXPECT_TRUE(drain_errors().empty());
  EXPECT_EQ(SSL_get_error(client.s, 0), SSL_ERROR_ZERO_RETURN);
  peer.finish();
}

}  // namespace
