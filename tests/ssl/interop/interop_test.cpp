// Full handshakes against real servers over loopback, each server narrowed to one suite:
// every connection must agree on the version and the suite, verify the chain to the test
// root (result 0, with peer verification on), show the server certificate's SHA-1
// fingerprint as certtool printed it, and carry 100 KB both ways unchanged.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace interop {
namespace {

enum class Method { ssl3, tls1, flexible };

const SSL_PROTOCOL_METHOD* method_of(Method m) {
  switch (m) {
    case Method::ssl3:
      return SSLv3_client_method();
    case Method::tls1:
      return TLSv1_client_method();
    case Method::flexible:
      return SSLv23_client_method();
  }
  return nullptr;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::ssl3:
      return "SSLv3";
    case Method::tls1:
      return "TLSv1";
    case Method::flexible:
      return "SSLv23";
  }
  return "?";
}

struct Case {
  ServerSetup server;
  Method method;
  long options;
  const char* version;  // SSL_get_version's answer
  const char* suite;    // SSL_get_suite_name's answer
  const char* certificate;
  const char* rules = nullptr;  // the client's suite rules when not the default list
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << kind_name(c.server.kind) << " " << c.server.suite << " " << method_name(c.method) << " "
             << c.suite;
}

ServerSetup gnutls(const char* suite, const char* certificate = "rsa") {
  return {.kind = Kind::gnutls, .suite = suite, .certificate = certificate};
}
ServerSetup nss(const char* letter, const char* versions) {
  return {.kind = Kind::nss, .suite = letter, .versions = versions};
}
ServerSetup mbedtls(const char* suite) { return {.kind = Kind::mbedtls, .suite = suite}; }

ServerSetup dh1024(ServerSetup setup) {
  setup.dh_bits = 1024;
  return setup;
}

constexpr long kNoV2 = SSL_OP_NO_SSLv2;

const Case kCases[] = {
    // gnutls-serv speaks TLS 1.0 only here.
    {gnutls("+AES-128-CBC:+RSA:+SHA1"), Method::tls1, 0, "TLSv1", "AES128-SHA", "rsa"},
    {gnutls("+AES-256-CBC:+RSA:+SHA1"), Method::tls1, 0, "TLSv1", "AES256-SHA", "rsa"},
    {gnutls("+3DES-CBC:+RSA:+SHA1"), Method::tls1, 0, "TLSv1", "DES-CBC3-SHA", "rsa"},
    {gnutls("+ARCFOUR-128:+RSA:+SHA1"), Method::tls1, 0, "TLSv1", "RC4-SHA", "rsa"},
    {gnutls("+ARCFOUR-128:+RSA:+MD5"), Method::tls1, 0, "TLSv1", "RC4-MD5", "rsa"},
    {gnutls("+AES-128-CBC:+DHE-RSA:+SHA1"), Method::tls1, 0, "TLSv1", "DHE-RSA-AES128-SHA", "rsa"},
    {gnutls("+AES-256-CBC:+DHE-RSA:+SHA1"), Method::tls1, 0, "TLSv1", "DHE-RSA-AES256-SHA", "rsa"},
    {gnutls("+3DES-CBC:+DHE-RSA:+SHA1"), Method::tls1, 0, "TLSv1", "EDH-RSA-DES-CBC3-SHA", "rsa"},
    // A 1024-bit group, the smallest the client takes.
    {dh1024(gnutls("+AES-128-CBC:+DHE-RSA:+SHA1")), Method::tls1, 0, "TLSv1", "DHE-RSA-AES128-SHA", "rsa"},
    {dh1024(mbedtls("TLS-DHE-RSA-WITH-AES-256-CBC-SHA")), Method::flexible, kNoV2, "TLSv1",
     "DHE-RSA-AES256-SHA", "rsa"},
    {gnutls("+AES-128-CBC:+DHE-DSS:+SHA1:+SIGN-DSA-SHA1", "dsa"), Method::tls1, 0, "TLSv1",
     "DHE-DSS-AES128-SHA", "dsa"},
    {gnutls("+AES-256-CBC:+DHE-DSS:+SHA1:+SIGN-DSA-SHA1", "dsa"), Method::tls1, 0, "TLSv1",
     "DHE-DSS-AES256-SHA", "dsa"},
    {gnutls("+3DES-CBC:+DHE-DSS:+SHA1:+SIGN-DSA-SHA1", "dsa"), Method::tls1, 0, "TLSv1",
     "EDH-DSS-DES-CBC3-SHA", "dsa"},
    // selfserv, the one server that still speaks SSL 3.0, and the single-DES suites.
    {nss("v", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "AES128-SHA", "rsa"},
    {nss("y", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "AES256-SHA", "rsa"},
    {nss("d", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "DES-CBC3-SHA", "rsa"},
    {nss("e", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "DES-CBC-SHA", "rsa"},
    {nss("c", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "RC4-MD5", "rsa"},
    {nss("n", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "RC4-SHA", "rsa"},
    {nss("u", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "DHE-RSA-AES128-SHA", "rsa"},
    {nss("r", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "EDH-RSA-DES-CBC-SHA", "rsa"},
    {nss("t", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "DHE-DSS-AES128-SHA", "dsa"},
    {nss("s", "ssl3:ssl3"), Method::ssl3, 0, "SSLv3", "EDH-DSS-DES-CBC-SHA", "dsa"},
    {nss("v", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "AES128-SHA", "rsa"},
    {nss("e", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "DES-CBC-SHA", "rsa"},
    {nss("n", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "RC4-SHA", "rsa"},
    {nss("x", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "DHE-RSA-AES256-SHA", "rsa"},
    {nss("p", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "EDH-RSA-DES-CBC3-SHA", "rsa"},
    {nss("r", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "EDH-RSA-DES-CBC-SHA", "rsa"},
    {nss("w", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "DHE-DSS-AES256-SHA", "dsa"},
    {nss("q", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "EDH-DSS-DES-CBC3-SHA", "dsa"},
    {nss("s", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "EDH-DSS-DES-CBC-SHA", "dsa"},
    // A server allowing both versions gives each method its own.
    {nss("v", "ssl3:tls1.0"), Method::ssl3, 0, "SSLv3", "AES128-SHA", "rsa"},
    {nss("v", "ssl3:tls1.0"), Method::tls1, 0, "TLSv1", "AES128-SHA", "rsa"},
    // The version-flexible method: gnutls-serv takes the SSL 2.0-compatible hello; selfserv
    // and the mbedTLS server drop it and get the SSL 3.0-format hello instead. A server of
    // SSL 3.0 only answers the TLS 1.0 offer with SSL 3.0, and the client follows.
    {gnutls("+AES-128-CBC:+RSA:+SHA1"), Method::flexible, 0, "TLSv1", "AES128-SHA", "rsa"},
    {gnutls("+AES-256-CBC:+DHE-RSA:+SHA1"), Method::flexible, 0, "TLSv1", "DHE-RSA-AES256-SHA", "rsa"},
    {gnutls("+AES-128-CBC:+DHE-DSS:+SHA1:+SIGN-DSA-SHA1", "dsa"), Method::flexible, 0, "TLSv1",
     "DHE-DSS-AES128-SHA", "dsa"},
    {nss("v", "tls1.0:tls1.0"), Method::flexible, kNoV2, "TLSv1", "AES128-SHA", "rsa"},
    {nss("r", "ssl3:tls1.0"), Method::flexible, kNoV2, "TLSv1", "EDH-RSA-DES-CBC-SHA", "rsa"},
    {nss("v", "ssl3:ssl3"), Method::flexible, kNoV2, "SSLv3", "AES128-SHA", "rsa"},
    {nss("d", "ssl3:tls1.0"), Method::flexible, kNoV2 | SSL_OP_NO_TLSv1, "SSLv3", "DES-CBC3-SHA", "rsa"},
    {mbedtls("TLS-RSA-WITH-AES-128-CBC-SHA"), Method::flexible, kNoV2, "TLSv1", "AES128-SHA", "rsa"},
    // Ephemeral elliptic-curve Diffie-Hellman (not in the default list, so the client asks for
    // it) on the curve each server picks for a client that sends no curve list (the mbedTLS
    // server offers none to such a client).
    {gnutls("+AES-128-CBC:+ECDHE-RSA:+SHA1:+GROUP-SECP256R1"), Method::tls1, 0, "TLSv1",
     "ECDHE-RSA-AES128-SHA", "rsa", "ECDHE-RSA-AES128-SHA"},
    {nss(":C013", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "ECDHE-RSA-AES128-SHA", "rsa",
     "ECDHE-RSA-AES128-SHA"},
    {nss(":C014", "ssl3:tls1.0"), Method::flexible, kNoV2, "TLSv1", "ECDHE-RSA-AES256-SHA", "rsa",
     "ECDHE-RSA-AES256-SHA:AES128-SHA"},
    {gnutls("+AES-128-CBC:+ECDHE-ECDSA:+SHA1:+GROUP-SECP256R1", "ecdsa"), Method::tls1, 0, "TLSv1",
     "ECDHE-ECDSA-AES128-SHA", "ecdsa", "ECDHE-ECDSA-AES128-SHA"},
    {nss(":C00A", "tls1.0:tls1.0"), Method::tls1, 0, "TLSv1", "ECDHE-ECDSA-AES256-SHA", "ecdsa",
     "ECDHE-ECDSA-AES256-SHA"},
    // The mbedTLS server, TLS 1.0 only.
    {mbedtls("TLS-RSA-WITH-AES-128-CBC-SHA"), Method::tls1, 0, "TLSv1", "AES128-SHA", "rsa"},
    {mbedtls("TLS-RSA-WITH-AES-256-CBC-SHA"), Method::tls1, 0, "TLSv1", "AES256-SHA", "rsa"},
    {mbedtls("TLS-DHE-RSA-WITH-AES-128-CBC-SHA"), Method::tls1, 0, "TLSv1", "DHE-RSA-AES128-SHA", "rsa"},
    {mbedtls("TLS-DHE-RSA-WITH-AES-256-CBC-SHA"), Method::tls1, 0, "TLSv1", "DHE-RSA-AES256-SHA", "rsa"},
};

std::string case_name(const testing::TestParamInfo<Case>& info);

class Interop : public testing::TestWithParam<Case> {};

TEST_P(Interop, HandshakeVerifyFingerprintEcho) {
  const Case& c = GetParam();
  Server server;
  std::string missing;
  if (!start_server(server, c.server, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());

  Client client(method_of(c.method), c.options, SSL_VERIFY_PEER, c.rules);
  ASSERT_NE(client.ssl, nullptr);
  ASSERT_EQ(client.connect(server.port()), 1) << drain_errors() << "\nserver:\n" << server.log();
  EXPECT_STREQ(SSL_get_version(client.ssl), c.version);
  EXPECT_STREQ(SSL_get_suite_name(client.ssl), c.suite);
  EXPECT_EQ(SSL_get_verify_result(client.ssl), 0);
  EXPECT_EQ(peer_fingerprint(client.ssl), expected_fingerprint(c.certificate));

  echo(client, c.server.kind, server.port(), 100 * 1024, 1000);
  EXPECT_FALSE(HasFailure()) << "server:\n" << server.log();
  // Every connection of the exchange stayed on the same version and suite.
  EXPECT_STREQ(SSL_get_version(client.ssl), c.version);
  EXPECT_STREQ(SSL_get_suite_name(client.ssl), c.suite);
  SSL_shutdown(client.ssl);
}

// A server that asks for a client certificate and does not require one completes the
// handshake with a client that has none (an empty certificate message under TLS 1.0, a
// no-certificate warning under SSL 3.0).
class CertificateRequested : public testing::TestWithParam<Case> {};

TEST_P(CertificateRequested, HandshakeWithoutAClientCertificate) {
  const Case& c = GetParam();
  Server server;
  std::string missing;
  if (!start_server(server, c.server, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  Client client(method_of(c.method), c.options, SSL_VERIFY_PEER);
  ASSERT_NE(client.ssl, nullptr);
  ASSERT_EQ(client.connect(server.port()), 1) << drain_errors() << "\nserver:\n" << server.log();
  EXPECT_STREQ(SSL_get_version(client.ssl), c.version);
  EXPECT_STREQ(SSL_get_suite_name(client.ssl), c.suite);
  echo(client, c.server.kind, server.port(), 8000, 77);
  EXPECT_FALSE(HasFailure()) << "server:\n" << server.log();
  SSL_shutdown(client.ssl);
}

ServerSetup asking(ServerSetup setup) {
  setup.request_certificate = true;
  return setup;
}

const Case kAsking[] = {
    {asking(gnutls("+AES-128-CBC:+RSA:+SHA1")), Method::tls1, 0, "TLSv1", "AES128-SHA", "rsa"},
    {asking(gnutls("+AES-128-CBC:+DHE-RSA:+SHA1")), Method::flexible, 0, "TLSv1", "DHE-RSA-AES128-SHA",
     "rsa"},
    {asking(nss("v", "ssl3:ssl3")), Method::ssl3, 0, "SSLv3", "AES128-SHA", "rsa"},
    {asking(nss("u", "tls1.0:tls1.0")), Method::tls1, 0, "TLSv1", "DHE-RSA-AES128-SHA", "rsa"},
};

INSTANTIATE_TEST_SUITE_P(Servers, CertificateRequested, testing::ValuesIn(kAsking), case_name);

// A chain to a root the client does not trust, with peer verification on, ends the
// handshake with the chain's result and the alert for it, which selfserv names in its log:
// unknown CA under TLS 1.0, bad certificate under SSL 3.0.
struct Untrusted {
  ServerSetup server;
  Method method;
  const char* server_says;  // in the server's log; "" when it names no alert
};

std::ostream& operator<<(std::ostream& out, const Untrusted& c) {
  return out << c.server << " " << method_name(c.method);
}

class UntrustedChain : public testing::TestWithParam<Untrusted> {};

TEST_P(UntrustedChain, RefusedWithTheAlertForIt) {
  const Untrusted& c = GetParam();
  Server server;
  std::string missing;
  if (!start_server(server, c.server, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());
  Client client(method_of(c.method), c.method == Method::flexible ? SSL_OP_NO_SSLv2 : 0, SSL_VERIFY_PEER);
  ASSERT_NE(client.ssl, nullptr);
  const int result = client.connect(server.port());
  EXPECT_LE(result, 0);
  EXPECT_EQ(SSL_get_error(client.ssl, result), SSL_ERROR_SSL);
  EXPECT_EQ(SSL_get_verify_result(client.ssl), 19);  // a self-signed certificate in the chain
  const std::vector<unsigned long> codes = drain_codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(ERR_GET_REASON(codes.back()), 134) << describe(codes);  // "certificate verify failed"
  client.close_socket();
  if (*c.server_says != 0) {
    // The server logs the alert once it has read it.
    for (int i = 0; i < 100 && server.log().find(c.server_says) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(server.log().find(c.server_says), std::string::npos) << server.log();
  }
}

ServerSetup untrusted(ServerSetup setup) {
  setup.certificate = "untrusted";
  return setup;
}

const Untrusted kUntrusted[] = {
    {untrusted(gnutls("+AES-128-CBC:+RSA:+SHA1")), Method::tls1, ""},
    {untrusted(nss("v", "tls1.0:tls1.0")), Method::tls1, "error -12195:"},  // unknown CA alert
    {untrusted(nss("v", "ssl3:ssl3")), Method::ssl3, "error -12271:"},      // bad certificate alert
    {untrusted(mbedtls("TLS-RSA-WITH-AES-128-CBC-SHA")), Method::flexible, ""},
};

INSTANTIATE_TEST_SUITE_P(Servers, UntrustedChain, testing::ValuesIn(kUntrusted),
                         [](const testing::TestParamInfo<Untrusted>& p) {
                           return std::string(kind_name(p.param.server.kind)) + "_" +
                                  method_name(p.param.method);
                         });

// The committed fingerprints are what certtool -i prints for the committed certificates.
TEST(InteropPki, FingerprintsAreCerttools) {
  if (!have("certtool")) GTEST_SKIP() << "certtool is not installed";
  for (const char* name : {"rsa", "dsa", "ecdsa", "untrusted", "wronghost"}) {
    const std::string command = "GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null certtool -i --infile '" +
                                pki(std::string(name) + ".pem") + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    ::pclose(out);
    const std::size_t at = text.find("Fingerprint:");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t sha1 = text.find("sha1:", at);
    ASSERT_NE(sha1, std::string::npos) << name;
    EXPECT_EQ(text.substr(sha1 + 5, 40), expected_fingerprint(name)) << name;
  }
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = std::string(kind_name(info.param.server.kind)) + "_" + method_name(info.param.method) +
                     "_" + info.param.suite + "_" + std::to_string(info.index);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Servers, Interop, testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace interop
