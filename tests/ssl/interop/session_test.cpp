// Sessions against real servers: resumption after a clean close (SSL_shutdown, SSL_clear, a
// new socket, SSL_connect), confirmed by the session-reused command, and a renegotiation
// that gnutls-serv asks for in the middle of a transfer, and one that selfserv asks for
// (with a certificate request) under SSL 3.0 and TLS 1.0.
#include <string>

#include "harness.h"
#include "servers.h"

namespace interop {
namespace {

struct Resumption {
  ServerSetup server;
  bool ssl3;
  const char* suite;
  bool flexible = false;  // through the version-flexible method, which stays on TLS 1.0
  long options = 0;
};

const Resumption kResumptions[] = {
    {{.kind = Kind::gnutls, .suite = "+AES-128-CBC:+RSA:+SHA1"}, false, "AES128-SHA"},
    {{.kind = Kind::gnutls, .suite = "+AES-256-CBC:+DHE-RSA:+SHA1"}, false, "DHE-RSA-AES256-SHA"},
    // (selfserv does not resume its DHE-DSS sessions: a full handshake follows the offer.)
    {{.kind = Kind::gnutls, .suite = "+AES-128-CBC:+DHE-DSS:+SHA1:+SIGN-DSA-SHA1", .certificate = "dsa"},
     false,
     "DHE-DSS-AES128-SHA"},
    {{.kind = Kind::nss, .suite = "v", .versions = "ssl3:ssl3"}, true, "AES128-SHA"},
    {{.kind = Kind::nss, .suite = "e", .versions = "tls1.0:tls1.0"}, false, "DES-CBC-SHA"},
    {{.kind = Kind::nss, .suite = "r", .versions = "tls1.0:tls1.0"}, false, "EDH-RSA-DES-CBC-SHA"},
    {{.kind = Kind::mbedtls, .suite = "TLS-DHE-RSA-WITH-AES-128-CBC-SHA"}, false, "DHE-RSA-AES128-SHA"},
    // Through the version-flexible method with the SSL 3.0-format hello: gnutls-serv keeps no
    // session that began with an SSL 2.0-compatible hello (its log shows the failed store).
    {{.kind = Kind::gnutls, .suite = "+AES-128-CBC:+RSA:+SHA1"}, false, "AES128-SHA", true, SSL_OP_NO_SSLv2},
    {{.kind = Kind::nss, .suite = "v", .versions = "ssl3:ssl3"}, true, "AES128-SHA", true, SSL_OP_NO_SSLv2},
};

std::ostream& operator<<(std::ostream& out, const Resumption& c) {
  return out << c.server << (c.flexible ? " SSLv23 " : c.ssl3 ? " SSLv3 " : " TLSv1 ") << c.suite;
}

class Resume : public testing::TestWithParam<Resumption> {};

TEST_P(Resume, ShutdownClearReconnectResumes) {
  const Resumption& c = GetParam();
  Server server;
  std::string missing;
  if (!start_server(server, c.server, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  Client client(c.flexible ? SSLv23_client_method()
                : c.ssl3   ? SSLv3_client_method()
                           : TLSv1_client_method(),
                c.options, SSL_VERIFY_PEER);
  ASSERT_NE(client.ssl, nullptr);

  ASSERT_EQ(client.connect(server.port()), 1) << drain_errors() << server.log();
  EXPECT_EQ(SSL_ctrl(client.ssl, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 0);
  const std::string fingerprint = peer_fingerprint(client.ssl);
  echo(client, c.server.kind, server.port(), 4000, 7);
  ASSERT_FALSE(HasFailure());

  for (int round = 1; round <= 2; ++round) {
    SSL_shutdown(client.ssl);
    client.close_socket();
    ASSERT_EQ(SSL_clear(client.ssl), 1) << drain_errors();
    ASSERT_EQ(client.connect(server.port()), 1)
        << "round " << round << ": " << drain_errors() << server.log();
    EXPECT_EQ(SSL_ctrl(client.ssl, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr), 1) << "round " << round;
    EXPECT_STREQ(SSL_get_version(client.ssl), c.ssl3 ? "SSLv3" : "TLSv1");
    EXPECT_STREQ(SSL_get_suite_name(client.ssl), c.suite);
    EXPECT_EQ(SSL_get_verify_result(client.ssl), 0);
    EXPECT_EQ(peer_fingerprint(client.ssl), fingerprint);
    echo(client, c.server.kind, server.port(), 4000, 7U + static_cast<unsigned>(round));
    ASSERT_FALSE(HasFailure()) << server.log();
  }
  SSL_shutdown(client.ssl);
}

INSTANTIATE_TEST_SUITE_P(Servers, Resume, testing::ValuesIn(kResumptions),
                         [](const testing::TestParamInfo<Resumption>& p) {
                           return std::string(kind_name(p.param.server.kind)) + "_" + std::to_string(p.index);
                         });

// In --echo mode a line "**REHANDSHAKE**" makes gnutls-serv send a hello request, then one
// application record ("Successfully executed command") before the new client hello can
// arrive: the read that meets the hello request renegotiates, the record that comes between
// the client hello and the server hello is handed to the application, and the transfer goes
// on under the new keys.
class Renegotiate : public testing::TestWithParam<const char*> {};

TEST_P(Renegotiate, AskedByTheServerMidTransfer) {
  Server server;
  std::string missing;
  if (!start_server(server, {.kind = Kind::gnutls, .suite = GetParam()}, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  Client client(TLSv1_client_method(), 0, SSL_VERIFY_PEER);
  ASSERT_NE(client.ssl, nullptr);
  ASSERT_EQ(client.connect(server.port()), 1) << drain_errors() << server.log();
  const std::string suite = SSL_get_suite_name(client.ssl);

  echo(client, Kind::gnutls, server.port(), 50 * 1024, 20);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(write_all(client.ssl, "**REHANDSHAKE**\n")) << drain_errors();
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    const std::string more = read_exact(client.ssl, 1);
    ASSERT_EQ(more.size(), 1U) << "after \"" << answer << "\": " << drain_errors() << server.log();
    answer += more;
  }
  EXPECT_EQ(answer, "Successfully executed command\n");
  echo(client, Kind::gnutls, server.port(), 50 * 1024, 40);
  ASSERT_FALSE(HasFailure()) << server.log();
  EXPECT_EQ(SSL_ctrl(client.ssl, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
  EXPECT_NE(server.log().find("Received hello message"), std::string::npos) << server.log();
  EXPECT_EQ(SSL_get_suite_name(client.ssl), suite);
  EXPECT_EQ(SSL_get_verify_result(client.ssl), 0);
  SSL_shutdown(client.ssl);
}

INSTANTIATE_TEST_SUITE_P(Gnutls, Renegotiate,
                         testing::Values("+AES-128-CBC:+RSA:+SHA1", "+AES-128-CBC:+DHE-RSA:+SHA1"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.index == 0 ? "rsa" : "dhe_rsa");
                         });

// selfserv -r -r -r answers the first request with a hello request and a second handshake
// that asks for a client certificate, under SSL 3.0 as under TLS 1.0: the read that meets
// the hello request renegotiates (the client has no certificate to give) and then returns
// the response.
class NssRenegotiate : public testing::TestWithParam<bool> {};

TEST_P(NssRenegotiate, HelloRequestAfterTheRequest) {
  const bool ssl3 = GetParam();
  Server server;
  std::string missing;
  const ServerSetup setup{.kind = Kind::nss,
                          .suite = ssl3 ? "v" : "u",
                          .versions = ssl3 ? "ssl3:ssl3" : "tls1.0:tls1.0",
                          .renegotiate = true};
  if (!start_server(server, setup, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  Client client(ssl3 ? SSLv3_client_method() : TLSv1_client_method(), 0, SSL_VERIFY_PEER);
  ASSERT_NE(client.ssl, nullptr);
  ASSERT_EQ(client.connect(server.port()), 1) << drain_errors() << server.log();
  const std::string suite = SSL_get_suite_name(client.ssl);
  echo(client, Kind::nss, server.port(), 8000, 50);
  ASSERT_FALSE(HasFailure()) << server.log();
  EXPECT_EQ(SSL_ctrl(client.ssl, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
  EXPECT_EQ(SSL_get_suite_name(client.ssl), suite);
  EXPECT_EQ(SSL_get_verify_result(client.ssl), 0);
}

INSTANTIATE_TEST_SUITE_P(Selfserv, NssRenegotiate, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "ssl3" : "tls1");
                         });

}  // namespace
}  // namespace interop
