// The version-flexible client against real servers on loopback: gnutls-serv takes the SSL
// 2.0-compatible hello and answers in TLS 1.0 (and refuses an offer of SSL 3.0 with an
// alert); NSS selfserv, restricted to SSL 3.0, answers the SSL 3.0-format hello and leaves
// the SSL 2.0-compatible one unanswered. Each is skipped where its server is missing.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "crypto/err/err.h"
#include "handshake_support.h"
#include "support/errors.h"

namespace {

using hs_test::Process;
using testing_support::QueuedError;

// The one error a failed call must leave.
std::vector<QueuedError> only(int function, int reason) { return {{ERR_LIB_SSL, function, reason, ""}}; }

struct Connection {
  SSL_CTX* ctx = nullptr;
  SSL* s = nullptr;
  int fd = -1;
  Connection(SSL_CTX* context, int port, unsigned long options) : ctx(context) {
    if (options != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, static_cast<long>(options), nullptr);
    s = SSL_new(ctx);
    fd = hs_test::connect_loopback(port);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(SSL_set_fd(s, fd), 1);
  }
  ~Connection() {
    SSL_free(s);
    SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// Writes the text, then reads until `want` bytes are back or the server closes.
std::string exchange(SSL* s, const std::string& text, std::size_t want) {
  EXPECT_EQ(SSL_write(s, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()))
      << hs_test::drain_queue();
  std::string back;
  char buffer[4096];
  while (back.size() < want) {
    const int n = SSL_read(s, buffer, sizeof buffer);
    if (n <= 0) break;
    back.append(buffer, static_cast<std::size_t>(n));
  }
  return back;
}

std::vector<std::string> gnutls_arguments(const char* versions) {
  return {"--echo",
          "-a",
          "--priority",
          std::string("NONE:+COMP-NULL:+SIGN-ALL:+AES-128-CBC:+RSA:+SHA1:%UNSAFE_RENEGOTIATION:") + versions,
          "--x509certfile",
          hs_test::pki("rsa.pem"),
          "--x509keyfile",
          hs_test::pki("rsa.key")};
}

TEST(FlexiblePeers, Ssl2CompatibleHelloAgainstGnutlsGivesTls1) {
  Process server;
  if (!hs_test::start_gnutls(&server, gnutls_arguments("+VERS-TLS1.0"))) GTEST_SKIP() << "no gnutls-serv";
  // Both hello formats reach TLS 1.0.
  for (unsigned long options : {0UL, static_cast<unsigned long>(SSL_OP_NO_SSLv2)}) {
    SCOPED_TRACE(options);
    Connection c(hs_test::make_context(SSLv23_client_method(), true), server.port, options);
    ASSERT_EQ(SSL_connect(c.s), 1) << hs_test::drain_queue();
    EXPECT_STREQ(SSL_get_version(c.s), "TLSv1");
    EXPECT_EQ(c.s->method, TLSv1_client_method());
    EXPECT_EQ(SSL_get_verify_result(c.s), 0);
    const std::string line = "through the version-flexible client\n";
    EXPECT_EQ(exchange(c.s, line, line.size()), line);
    EXPECT_GE(SSL_shutdown(c.s), 0);  // our close-notify is out
  }
}

TEST(FlexiblePeers, GnutlsRefusesAnOfferOfSsl3WithAnAlert) {
  Process server;
  if (!hs_test::start_gnutls(&server, gnutls_arguments("+VERS-TLS1.0"))) GTEST_SKIP() << "no gnutls-serv";
  Connection c(hs_test::make_context(SSLv23_client_method(), true), server.port, SSL_OP_NO_TLSv1);
  EXPECT_EQ(SSL_connect(c.s), -1);
  EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_SSL);
  // A fatal protocol-version alert, read from the first seven bytes.
  EXPECT_EQ(testing_support::drain_errors(),
            only(SSL_F_SSL23_GET_SERVER_HELLO, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION));
}

// NSS selfserv with the tests' RSA server (the PKCS#12 of the shared PKI), SSL 3.0 only.
class Selfserv {
 public:
  Process process;
  std::string ca;
  bool start() {
    const char* root = std::getenv("KESTRAV_TEST_DATA");
    const std::string pki = std::string(root != nullptr ? root : "tests/data") + "/ssl/pki";
    ca = pki + "/ca.pem";
    if (access("/usr/bin/selfserv", X_OK) != 0 || access("/usr/bin/certutil", X_OK) != 0 ||
        access("/usr/bin/pk12util", X_OK) != 0) {
      return false;
    }
    char pattern[] = "/tmp/kestrav-flexible-nss-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    directory_ = pattern;
    const std::string db = "sql:" + directory_;
    const std::string make = "certutil -N -d " + db + " --empty-password >/dev/null 2>&1 && pk12util -i " +
                             pki + "/rsa.p12 -d " + db + " -W '' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      ADD_FAILURE() << "the NSS database could not be made";
      return false;
    }
    process.port = free_port();
    const int pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string port = std::to_string(process.port);
      execl("/usr/bin/selfserv", "selfserv", "-d", db.c_str(), "-p", port.c_str(), "-n", "rsa", "-V",
            "ssl3:ssl3", "-c", "v", static_cast<char*>(nullptr));
      _exit(127);
    }
    process.pid = pid;
    for (int i = 0; i < 200; ++i) {
      const int s = hs_test::connect_loopback(process.port);
      if (s >= 0) {
        close(s);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "selfserv did not start";
    return false;
  }
  ~Selfserv() {
    if (process.pid > 0) {
      kill(process.pid, SIGTERM);
      waitpid(process.pid, nullptr, 0);
      process.pid = -1;
    }
    if (!directory_.empty()) (void)std::system(("rm -rf " + directory_).c_str());
  }

 private:
  std::string directory_;
  static int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port = ntohs(a.sin_port);
    }
    close(s);
    return port;
  }
};

SSL_CTX* nss_context(const std::string& ca) {
  SSL_CTX* ctx = hs_test::make_context(SSLv23_client_method(), false);
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

TEST(FlexiblePeers, Ssl3FormatHelloAgainstNssGivesSsl3) {
  Selfserv server;
  if (!server.start()) GTEST_SKIP() << "no NSS selfserv";
  Connection c(nss_context(server.ca), server.process.port, SSL_OP_NO_SSLv2);
  ASSERT_EQ(SSL_connect(c.s), 1) << hs_test::drain_queue();
  EXPECT_STREQ(SSL_get_version(c.s), "SSLv3");
  EXPECT_EQ(c.s->method, SSLv3_client_method());
  EXPECT_EQ(SSL_get_verify_result(c.s), 0);
  // selfserv answers a request with a page of its own.
  const std::string page = exchange(c.s, "GET / HTTP/1.0\r\n\r\n", 12);
  EXPECT_EQ(page.substr(0, 12), "HTTP/1.0 200");
}

TEST(FlexiblePeers, NssLeavesTheSsl2CompatibleHelloUnanswered) {
  Selfserv server;
  if (!server.start()) GTEST_SKIP() << "no NSS selfserv";
  Connection c(nss_context(server.ca), server.process.port, 0);
  // selfserv neither answers nor closes: with a receive timeout on the socket the client
  // reports that it waits for the answer, and nothing else.
  timeval timeout{.tv_sec = 1, .tv_usec = 0};
  ASSERT_EQ(setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
  EXPECT_EQ(SSL_connect(c.s), -1);
  EXPECT_EQ(SSL_get_error(c.s, -1), SSL_ERROR_WANT_READ);
  EXPECT_EQ(c.s->method, SSLv23_client_method());
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

}  // namespace
