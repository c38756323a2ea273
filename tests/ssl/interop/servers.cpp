/*
 * Turns a ServerSetup into the command line of gnutls-serv, selfserv or the mbedTLS echo server,
 * and afterwards moves patterned bytes through the running server and checks what comes back. A
 * test calls start_server first, connects its client to the port, and then calls echo, which
 * expects that connection to be open. The ASSERT checks in echo and nss_echo leave only the
 * function they stand in, so callers look at HasFailure() before going on.
 */
#include "servers.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace interop {
namespace {

const char* const kGnutlsEnvironment = "GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null";

std::string mbedtls_server_program() {
#ifdef KESTRAV_MBEDTLS_ECHO_SERVER
  return KESTRAV_MBEDTLS_ECHO_SERVER;
#else
  return "";
#endif
}

// What selfserv answers to one request: a response whose body carries the request.
void nss_echo(Client& client, int port, std::size_t total, unsigned seed) {
  constexpr std::size_t kRequestBody = 8000;
  std::size_t moved = 0;
  // Round 0 uses the connection the caller opened; later rounds replace it. Requests are never
  // trimmed to what is left, so the total may be overshot.
  for (int round = 0; moved < total; ++round) {
    if (round > 0) {
      // The close alert goes out before the socket closes, because SSL_clear drops a session that
      // was not shut down properly, and the next connect could then not resume it.
      SSL_shutdown(client.ssl);
      client.close_socket();
      ASSERT_EQ(SSL_clear(client.ssl), 1) << drain_errors();
      ASSERT_EQ(client.connect(port), 1) << "connection " << round << ": " << drain_errors();
    }
    // Adding the round to the seed gives successive requests different patterns, so an answer to
    // an earlier one does not match.
    const std::string request = "GET / HTTP/1.0\r\nX-Pattern: " +
                                header_value(pattern(kRequestBody, seed + static_cast<unsigned>(round))) +
                                "\r\n\r\n";
    ASSERT_TRUE(write_all(client.ssl, request)) << "connection " << round << ": " << drain_errors();
    const std::string response = read_to_end(client.ssl);
    // A search, not a comparison, since the response has its own status line and headers around
    // the request.
    ASSERT_NE(response.find(request), std::string::npos)
        << "connection " << round << ": the response does not carry the request (" << response.size()
        << " bytes): " << drain_errors();
    ASSERT_EQ(response.compare(0, 15, "HTTP/1.0 200 OK"), 0) << response.substr(0, 100);
    moved += request.size();
  }
}

}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::gnutls:
      return "gnutls";
    case Kind::nss:
      return "nss";
    case Kind::mbedtls:
      return "mbedtls";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const ServerSetup& setup) {
  out << kind_name(setup.kind) << " " << setup.suite;
  if (setup.kind == Kind::nss) out << " " << setup.versions;
  out << " " << setup.certificate;
  if (setup.request_certificate) out << " asking for a client certificate";
  if (setup.renegotiate) out << " renegotiating";
  return out;
}

// True means only that the program was found: a failed start is recorded by EXPECT_TRUE and still
// returns true.
bool start_server(Server& server, const ServerSetup& setup, std::string* missing) {
  switch (setup.kind) {
    case Kind::gnutls: {
      if (!have("gnutls-serv")) {
        *missing = "gnutls-serv is not installed";
        return false;
      }
      // NONE empties the list, so only the items named here are enabled. The last item allows
      // renegotiation with a client that lacks the secure renegotiation extension.
      const std::string priority =
          "NONE:+VERS-TLS1.0:" + setup.suite + ":+COMP-NULL:+SIGN-ALL:%UNSAFE_RENEGOTIATION";
      std::vector<std::string> argv = {"gnutls-serv",    "-p",
                                       "{port}",         "--echo",
                                       "--dhparams",     pki("dh" + std::to_string(setup.dh_bits) + ".pem"),
                                       "--priority",     priority,
                                       "--x509certfile", pki(setup.certificate + "-chain.pem"),
                                       "--x509keyfile",  pki(setup.certificate + ".key")};
      if (!setup.request_certificate) argv.push_back("-a");
      const bool started = server.start(argv, {kGnutlsEnvironment});
      EXPECT_TRUE(started) << server.log();
      return true;
    }
    case Kind::nss: {
      if (!have("selfserv")) {
        *missing = "selfserv is not installed";
        return false;
      }
      const std::string db = nss_database();
      if (db.empty()) {
        *missing = "no NSS database (certutil or pk12util missing or failing)";
        return false;
      }
      // A setup asking for "dsa" or "ecdsa" still gets "rsa" here; those two are always passed
      // through -S and -e, and the suite decides which is served.
      const std::string nickname = setup.certificate == "untrusted" ? "untrusted" : "rsa";
      // clang-format off
      std::vector<std::string> argv = {"selfserv", "-d", "sql:" + db, "-p", "{port}", "-n", nickname,
                                       "-S", "dsa", "-e", "ecdsa", "-V", setup.versions, "-c", setup.suite,
                                       "-H", "1"};
      // clang-format on
      if (setup.request_certificate) argv.push_back("-r");
      if (setup.renegotiate) argv.insert(argv.end(), {"-r", "-r", "-r"});
      const bool started = server.start(argv, {"NSS_SSL_ENABLE_RENEGOTIATION=u"});
      EXPECT_TRUE(started) << server.log();
      return true;
    }
    case Kind::mbedtls: {
      const std::string program = mbedtls_server_program();
      if (program.empty() || !have(program)) {
        *missing = "the mbedTLS echo server was not built (no mbedTLS)";
        return false;
      }
      // The order is fixed by the program, which takes exactly five arguments: port, chain, key,
      // DH parameters, suite.
      const bool started = server.start({program, "{port}", pki(setup.certificate + "-chain.pem"),
                                         pki(setup.certificate + ".key"),
                                         pki("dh" + std::to_string(setup.dh_bits) + ".pem"), setup.suite});
      EXPECT_TRUE(started) << server.log();
      return true;
    }
  }
  return false;
}

void echo(Client& client, Kind kind, int port, std::size_t total, unsigned seed) {
  if (kind == Kind::nss) {
    nss_echo(client, port, total, seed);
    return;
  }
  constexpr std::size_t kChunk = 10240;
  // A total of 51200 makes five chunks of 10240; 4000 makes a single chunk of 4000. Each is read
  // back before the next is written.
  for (std::size_t moved = 0, round = 0; moved < total; moved += kChunk, ++round) {
    const std::string chunk = pattern(std::min(kChunk, total - moved), seed + static_cast<unsigned>(round));
    ASSERT_TRUE(write_all(client.ssl, chunk)) << "after " << moved << " bytes: " << drain_errors();
    if (round == 0) {
      // A peek shows the start of the echo and leaves it, and the rest of its record is
      // pending.
      char peeked[100];
      int n = 0;
      for (int tries = 0; tries < 20 && n <= 0; ++tries) n = SSL_peek(client.ssl, peeked, sizeof peeked);
      ASSERT_GT(n, 0) << drain_errors();
      EXPECT_EQ(std::string(peeked, static_cast<std::size_t>(n)),
                chunk.substr(0, static_cast<std::size_t>(n)));
      EXPECT_GE(SSL_pending(client.ssl), n);
    }
    // This must return the peeked bytes again, which shows that the peek consumed nothing.
    const std::string back = read_exact(client.ssl, chunk.size());
    ASSERT_EQ(back.size(), chunk.size()) << "after " << moved << " bytes: " << drain_errors();
    ASSERT_TRUE(back == chunk) << "the echo differs after " << moved << " bytes";
  }
}

}  // namespace interop
