// The client handshake against a real server: gnutls-serv on a loopback port, in echo mode,
// narrowed to one suite at a time. A full RSA handshake with an echo both ways, DHE-RSA,
// DHE-DSS, ECDHE-RSA and ECDHE-ECDSA, and a resumption through SSL_shutdown, SSL_clear, a new socket and
// SSL_connect.
#include <unistd.h>

#include <string>

#include "crypto/x509/x509.h"
#include "handshake_support.h"

namespace {

using hs_test::Process;

const char* kPriorityBase = "NONE:+VERS-TLS1.0:+COMP-NULL:+SIGN-ALL:+SIGN-DSA-SHA1:%UNSAFE_RENEGOTIATION:";

std::vector<std::string> server_arguments(const std::string& suite) {
  return {"--echo",         "-a",
          "--dhparams",     hs_test::pki("dh2048.pem"),
          "--priority",     std::string(kPriorityBase) + suite,
          "--x509certfile", hs_test::pki("rsa.pem"),
          "--x509keyfile",  hs_test::pki("rsa.key"),
          "--x509certfile", hs_test::pki("dsa.pem"),
          "--x509keyfile",  hs_test::pki("dsa.key"),
          "--x509certfile", hs_test::pki("ec.pem"),
          "--x509keyfile",  hs_test::pki("ec.key")};
}

// Writes the text and reads the same number of bytes back.
std::string echo(SSL* s, const std::string& text) {
  EXPECT_EQ(SSL_write(s, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()))
      << hs_test::drain_queue();
  std::string back;
  char buffer[4096];
  while (back.size() < text.size()) {
    const int n = SSL_read(s, buffer, sizeof buffer);
    if (n <= 0) {
      ADD_FAILURE() << "read " << n << " error " << SSL_get_error(s, n) << " " << hs_test::drain_queue();
      break;
    }
    back.append(buffer, static_cast<std::size_t>(n));
  }
  return back;
}

struct Case {
  const char* name;
  const char* priority;  // the server's suite
  const char* rules;     // the client's
  const char* suite;     // what must be negotiated
};

class GnutlsHandshake : public ::testing::TestWithParam<Case> {};

TEST_P(GnutlsHandshake, FullHandshakeAndEcho) {
  const Case& c = GetParam();
  Process server;
  if (!hs_test::start_gnutls(&server, server_arguments(c.priority))) GTEST_SKIP() << "no gnutls-serv";
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), true, c.rules);
  SSL* s = SSL_new(ctx);
  const int fd = hs_test::connect_loopback(server.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(SSL_set_fd(s, fd), 1);
  const int connected = SSL_connect(s);
  ASSERT_EQ(connected, 1) << hs_test::drain_queue() << " state " << std::hex << s->state << " error "
                          << SSL_get_error(s, connected);
  EXPECT_STREQ(SSL_get_version(s), "TLSv1");
  EXPECT_STREQ(SSL_get_suite_name(s), c.suite);
  EXPECT_EQ(SSL_get_verify_result(s), 0);
  X509* peer = SSL_get_peer_certificate(s);
  ASSERT_NE(peer, nullptr);
  char name[256];
  EXPECT_STREQ(X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name), "/CN=localhost");
  X509_free(peer);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 0);

  EXPECT_EQ(echo(s, "hello over TLS 1.0\n"), "hello over TLS 1.0\n");
  // Several records both ways, the last one short.
  std::string big(40000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  big.back() = '\n';
  EXPECT_EQ(echo(s, big), big);
  EXPECT_EQ(SSL_pending(s), 0);
  SSL_shutdown(s);
  SSL_free(s);
  close(fd);
  SSL_CTX_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, GnutlsHandshake,
    ::testing::Values(
        Case{"rsa_aes128", "+RSA:+AES-128-CBC:+SHA1", "AES128-SHA", "AES128-SHA"},
        Case{"rsa_3des", "+RSA:+3DES-CBC:+SHA1", "DES-CBC3-SHA", "DES-CBC3-SHA"},
        Case{"rsa_rc4_md5", "+RSA:+ARCFOUR-128:+MD5", "RC4-MD5", "RC4-MD5"},
        Case{"dhe_rsa_aes256", "+DHE-RSA:+AES-256-CBC:+SHA1", "DHE-RSA-AES256-SHA", "DHE-RSA-AES256-SHA"},
        Case{"ecdhe_rsa_aes128", "+ECDHE-RSA:+AES-128-CBC:+SHA1:+GROUP-ALL", "ECDHE-RSA-AES128-SHA",
             "ECDHE-RSA-AES128-SHA"},
        Case{"ecdhe_ecdsa_aes128", "+ECDHE-ECDSA:+AES-128-CBC:+SHA1:+GROUP-ALL", "ECDHE-ECDSA-AES128-SHA",
             "ECDHE-ECDSA-AES128-SHA"},
        Case{"dhe_dss_aes128", "+DHE-DSS:+AES-128-CBC:+SHA1", "DHE-DSS-AES128-SHA", "DHE-DSS-AES128-SHA"}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(GnutlsResume, ShutdownClearNewSocketResumes) {
  Process server;
  if (!hs_test::start_gnutls(&server, server_arguments("+RSA:+AES-128-CBC:+SHA1"))) GTEST_SKIP();
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), true, "AES128-SHA");
  SSL* s = SSL_new(ctx);
  int fd = hs_test::connect_loopback(server.port);
  ASSERT_EQ(SSL_set_fd(s, fd), 1);
  ASSERT_EQ(SSL_connect(s), 1) << hs_test::drain_queue();
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 0);
  EXPECT_EQ(echo(s, "first\n"), "first\n");
  SSL_shutdown(s);
  close(fd);

  ASSERT_EQ(SSL_clear(s), 1);
  fd = hs_test::connect_loopback(server.port);
  ASSERT_EQ(SSL_set_fd(s, fd), 1);
  ASSERT_EQ(SSL_connect(s), 1) << hs_test::drain_queue();
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_HIT, 0, nullptr), 1);
  EXPECT_EQ(SSL_get_verify_result(s), 0);
  X509* peer = SSL_get_peer_certificate(s);
  EXPECT_NE(peer, nullptr);
  X509_free(peer);
  EXPECT_EQ(echo(s, "second\n"), "second\n");
  SSL_shutdown(s);
  SSL_free(s);
  close(fd);
  SSL_CTX_free(ctx);
}

// The server asks for a new handshake in the middle of the transfer (a line **REHANDSHAKE**
// makes gnutls-serv send a hello request); the client renegotiates inside SSL_read.
TEST(GnutlsRenegotiate, HelloRequestInTransfer) {
  Process server;
  if (!hs_test::start_gnutls(&server, server_arguments("+RSA:+AES-128-CBC:+SHA1"))) GTEST_SKIP();
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), true, "AES128-SHA");
  SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
  SSL* s = SSL_new(ctx);
  const int fd = hs_test::connect_loopback(server.port);
  ASSERT_EQ(SSL_set_fd(s, fd), 1);
  ASSERT_EQ(SSL_connect(s), 1) << hs_test::drain_queue();
  const std::string ask = "**REHANDSHAKE**\n";
  ASSERT_EQ(SSL_write(s, ask.data(), static_cast<int>(ask.size())), static_cast<int>(ask.size()));
  // The hello request arrives while the client reads: the new handshake starts inside
  // SSL_read, which hands out the record the server sent before its hello; SSL_connect
  // completes the handshake.
  const std::string note = "Successfully executed command\n";
  std::string got(note.size(), '\0');
  ASSERT_EQ(SSL_read(s, got.data(), static_cast<int>(got.size())), static_cast<int>(note.size()))
      << hs_test::drain_queue();
  EXPECT_EQ(got, note);
  EXPECT_NE(s->state, SSL_ST_OK);
  ASSERT_EQ(SSL_connect(s), 1) << hs_test::drain_queue();
  EXPECT_EQ(echo(s, "after\n"), "after\n");
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1) << hs_test::drain_queue();
  EXPECT_EQ(echo(s, "still here\n"), "still here\n");
  SSL_free(s);
  close(fd);
  SSL_CTX_free(ctx);
}

}  // namespace
