// A scripted server (tls_peer.py, with pycryptodome) sends what no real server would: each
// case must end in a clean error with the right reason on the queue and the right alert (or
// none) at the peer, with no crash and nothing leaked.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace interop {
namespace {

// The peer process on the other end of a socket pair.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const std::string& script) {
    int fds[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "no socket pair";
      return;
    }
    const char* data = std::getenv("KESTRAV_TEST_DATA");
    const std::string root = data != nullptr ? data : "tests/data";
    const std::string program = root + "/../ssl/interop/tls_peer.py";
    const std::string pki_dir = root + "/ssl/pki";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::close(out[0]);
      ::dup2(out[1], 1);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/python3", "python3", program.c_str(), fd.c_str(), pki_dir.c_str(), script.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(out[1]);
    fd_ = fds[0];
    out_ = out[0];
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() {
    if (pid_ > 0) finish();
    if (out_ >= 0) ::close(out_);
  }
  int fd() const { return fd_; }
  // Closes our end and collects the peer's lines.
  std::vector<std::string> finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out_, chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scripted peer failed:\n" << text;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

 private:
  int fd_ = -1;
  int out_ = -1;
  int pid_ = -1;
};

enum class When { connect, first_read };

struct Hostile {
  const char* name;
  bool ssl3;
  int verify_mode;
  const char* script;
  When fails_in;
  int reason;                   // the SSL library's first error on the queue
  int alert;                    // the fatal alert the peer must receive; -1: none at all
  const char* rules = nullptr;  // the client's suite rules when not the default list
};

constexpr int kSslLibrary = 20;
constexpr int kNoAlert = -1;

const Hostile kHostile[] = {
    {"suite_not_offered", false, 0, R"({"suite": 52})", When::connect, 261, 47},  // ADH-AES128-SHA
    {"unknown_suite", false, 0, R"({"suite": 48})", When::connect, 248, 47},      // fixed DH, no entry
    // The record layer sees the other version first; with the client's version in the record
    // header the server hello's own version is what fails. The protocol-version alert goes
    // out in the version the server spoke, and SSL 3.0 has no such alert: handshake failure.
    {"version_not_offered", false, 0, R"({"version": [3, 0]})", When::connect, 267, 40},
    {"version_not_offered_ssl3", true, 0, R"({"version": [3, 1]})", When::connect, 267, 40},
    {"hello_version_not_offered", false, 0, R"({"version": [3, 0], "record_version": [3, 1]})", When::connect,
     266, 40},
    {"hello_version_not_offered_ssl3", true, 0, R"({"version": [3, 1], "record_version": [3, 0]})",
     When::connect, 266, 40},
    {"hello_version_3_2", false, 0, R"({"version": [3, 2], "record_version": [3, 1]})", When::connect, 266,
     70},
    {"session_id_33_bytes", false, 0,
     R"({"session_id": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"})", When::connect,
     300, 47},
    {"compression_not_offered", false, 0, R"({"compression": 1})", When::connect, 257, 47},
    {"bytes_after_server_hello", false, 0, R"({"hello_trailer": "00"})", When::connect, 115, kNoAlert},
    // A damaged RSA signature fails in its padding; a well-formed one over other data fails
    // in the comparison.
    {"damaged_rsa_signature", false, 0, R"({"suite": 51, "bad_signature": true})", When::connect, 118, 51},
    {"wrong_rsa_signature", false, 0, R"({"suite": 51, "signed_other": true})", When::connect, 123, 51},
    {"wrong_dsa_signature", false, 0, R"({"suite": 50, "signed_other": true})", When::connect, 123, 51},
    {"bad_dsa_signature", false, 0, R"({"suite": 50, "bad_signature": true})", When::connect, 123, 51},
    {"temporary_rsa_key_non_export", false, 0, R"({"suite": 47, "tmp_rsa": true})", When::connect, 244, 10},
    {"dh_prime_512_bits", false, 0, R"({"suite": 51, "dh_bits": 512})", When::connect, 372, 40},
    {"dh_generator_1", false, 0, R"({"suite": 51, "dh_g": 1})", When::connect, 375, 40},
    {"dh_generator_p_minus_1", false, 0, R"({"suite": 51, "dh_g": -1})", When::connect, 375, 40},
    {"dh_p_longer_than_message", false, 0, R"({"suite": 51, "dh_p_extra": 2000})", When::connect, 110, 50},
    {"certificate_over_limit", false, 0, R"({"certificate_length": 102401})", When::connect, 152, 47},
    {"finished_too_long", false, 0, R"({"finished": "long"})", When::connect, 111, 50},
    {"finished_wrong", false, 0, R"({"finished": "wrong"})", When::connect, 149, 51},
    // Under SSL 3.0 a decrypt error goes out as handshake failure.
    {"finished_wrong_ssl3", true, 0, R"({"finished": "wrong"})", When::connect, 149, 40},
    {"wrong_rsa_signature_ssl3", true, 0, R"({"suite": 51, "signed_other": true})", When::connect, 123, 40},
    {"untrusted_chain_tls1", false, SSL_VERIFY_PEER,
     R"({"chain": ["untrusted.pem", "other-ca.pem"], "key": "untrusted.key"})", When::connect, 134, 48},
    {"untrusted_chain_ssl3", true, SSL_VERIFY_PEER,
     R"({"chain": ["untrusted.pem", "other-ca.pem"], "key": "untrusted.key"})", When::connect, 134, 42},
    // Framing of the server's first flight and the change cipher spec.
    {"certificate_list_length_mismatch", false, 0, R"({"certificate_body": "0000060000023000"})",
     When::connect, 159, 50},
    {"certificate_length_beyond_list", false, 0, R"({"certificate_body": "0000050000033000"})", When::connect,
     135, 50},
    {"certificate_not_der", false, 0, R"({"certificate_body": "0000050000023000"})", When::connect, 13, 42},
    {"signature_vector_not_the_rest", false, 0, R"({"suite": 51, "signature_extra": "00"})", When::connect,
     264, 50},
    {"server_done_not_empty", false, 0, R"({"done_body": "00"})", When::connect, 159, 50},
    {"ccs_before_key_exchange", false, 0, R"({"early_ccs": true})", When::connect, 133, 10},
    {"ccs_of_two_bytes", false, 0, R"({"ccs_body": "0101"})", When::connect, 103, 47},
    {"finished_before_ccs", false, 0, R"({"skip_ccs": true})", When::connect, 154, 10},
    // A certificate request under an anonymous suite (which the client asked for).
    {"certificate_request_anonymous", false, 0, R"({"suite": 52, "certificate_request": true})",
     When::connect, 232, 10, "ADH-AES128-SHA"},
    {"server_hello_after_handshake", false, 0, R"({"after": [["handshake", "02000000"]]})", When::first_read,
     244, 10},
};

bool have_pycryptodome() {
  static const bool present = run({"/usr/bin/python3", "-c", "import Cryptodome"});
  return present;
}

std::ostream& operator<<(std::ostream& out, const Hostile& c) {
  return out << c.name << (c.ssl3 ? " SSLv3 " : " TLSv1 ") << c.script;
}

// The fatal alerts the peer printed, in order.
std::vector<int> fatal_alerts(const std::vector<std::string>& lines) {
  std::vector<int> alerts;
  for (const std::string& line : lines) {
    if (line.rfind("[\"alert\", 2, ", 0) == 0) alerts.push_back(std::atoi(line.c_str() + 13));
  }
  return alerts;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class HostileServer : public testing::TestWithParam<Hostile> {};

TEST_P(HostileServer, CleanErrorAndAlert) {
  const Hostile& c = GetParam();
  if (!have_pycryptodome()) GTEST_SKIP() << "no pycryptodome for /usr/bin/python3";
  Client client(c.ssl3 ? SSLv3_client_method() : TLSv1_client_method(), 0, c.verify_mode, c.rules);
  ASSERT_NE(client.ssl, nullptr);
  ScriptedPeer peer(c.script);
  ASSERT_EQ(SSL_set_fd(client.ssl, peer.fd()), 1);
  drain_errors();

  int result = SSL_connect(client.ssl);
  if (c.fails_in == When::first_read) {
    ASSERT_EQ(result, 1) << drain_errors();
    char buffer[64];
    result = SSL_read(client.ssl, buffer, sizeof buffer);
  }
  EXPECT_LE(result, 0);
  EXPECT_EQ(SSL_get_error(client.ssl, result), SSL_ERROR_SSL);
  const std::vector<unsigned long> codes = drain_codes();
  const std::vector<std::string> lines = peer.finish();
  const std::string seen = "queue:\n" + describe(codes) + "the peer saw:\n" + joined(lines);
  // The protocol's own error: the first of the SSL library (a failing callee may have
  // pushed its own before it).
  const auto ours = std::find_if(codes.begin(), codes.end(),
                                 [](unsigned long code) { return ERR_GET_LIB(code) == kSslLibrary; });
  ASSERT_NE(ours, codes.end()) << seen;
  EXPECT_EQ(ERR_GET_REASON(*ours), c.reason) << seen;
  const std::vector<int> alerts = fatal_alerts(lines);
  if (c.alert == kNoAlert) {
    EXPECT_TRUE(alerts.empty()) << seen;
  } else {
    ASSERT_EQ(alerts.size(), 1U) << seen;
    EXPECT_EQ(alerts[0], c.alert) << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripted, HostileServer, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& p) { return std::string(p.param.name); });

// An anonymous suite, asked for, completes without a certificate; under SSL 3.0 a
// certificate request is answered with the no-certificate warning even then.
TEST(ScriptedAnonymous, CompletesWithoutACertificate) {
  if (!have_pycryptodome()) GTEST_SKIP() << "no pycryptodome for /usr/bin/python3";
  for (const char* script : {R"({"suite": 52})", R"({"suite": 52, "certificate_request": true})"}) {
    for (const bool ssl3 : {false, true}) {
      const bool asks = std::string(script).find("certificate_request") != std::string::npos;
      if (asks && !ssl3) continue;  // refused under TLS 1.0: the table above
      SCOPED_TRACE(std::string(script) + (ssl3 ? " SSL 3.0" : " TLS 1.0"));
      Client client(ssl3 ? SSLv3_client_method() : TLSv1_client_method(), 0, SSL_VERIFY_NONE,
                    "ADH-AES128-SHA");
      ASSERT_NE(client.ssl, nullptr);
      ScriptedPeer peer(script);
      ASSERT_EQ(SSL_set_fd(client.ssl, peer.fd()), 1);
      ASSERT_EQ(SSL_connect(client.ssl), 1) << drain_errors();
      EXPECT_STREQ(SSL_get_suite_name(client.ssl), "ADH-AES128-SHA");
      EXPECT_EQ(SSL_get_peer_certificate(client.ssl), nullptr);
      const std::string seen = joined(peer.finish());
      EXPECT_NE(seen.find("[\"client_finished\", true]"), std::string::npos) << seen;
      if (asks) {
        EXPECT_NE(seen.find("[\"alert\", 1, 41]"), std::string::npos) << seen;
      }
    }
  }
}

// A hello request among the server's handshake messages is skipped: it changes neither the
// messages read nor the finished values.
TEST(ScriptedHelloRequest, AmongTheServersMessagesIsSkipped) {
  if (!have_pycryptodome()) GTEST_SKIP() << "no pycryptodome for /usr/bin/python3";
  for (const bool ssl3 : {false, true}) {
    SCOPED_TRACE(ssl3 ? "SSL 3.0" : "TLS 1.0");
    Client client(ssl3 ? SSLv3_client_method() : TLSv1_client_method());
    ASSERT_NE(client.ssl, nullptr);
    ScriptedPeer peer(R"({"suite": 51, "hello_request_in_flight": true})");
    ASSERT_EQ(SSL_set_fd(client.ssl, peer.fd()), 1);
    ASSERT_EQ(SSL_connect(client.ssl), 1) << drain_errors();
    EXPECT_EQ(SSL_ctrl(client.ssl, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 0);
    const std::string seen = joined(peer.finish());
    EXPECT_NE(seen.find("[\"client_finished\", true]"), std::string::npos) << seen;
  }
}

// Without peer verification the same untrusted chain completes the handshake, and the
// verification result says why the chain is not trusted.
TEST(HostileServerChain, UntrustedChainWithoutVerificationCompletes) {
  if (!have_pycryptodome()) GTEST_SKIP() << "no pycryptodome for /usr/bin/python3";
  Client client(TLSv1_client_method());
  ASSERT_NE(client.ssl, nullptr);
  ScriptedPeer peer(R"({"chain": ["untrusted.pem", "other-ca.pem"], "key": "untrusted.key"})");
  ASSERT_EQ(SSL_set_fd(client.ssl, peer.fd()), 1);
  ASSERT_EQ(SSL_connect(client.ssl), 1) << drain_errors();
  EXPECT_EQ(SSL_get_verify_result(client.ssl), 19);  // self-signed certificate in the chain
  EXPECT_EQ(peer_fingerprint(client.ssl), expected_fingerprint("untrusted"));
  const std::vector<std::string> lines = peer.finish();
  EXPECT_NE(joined(lines).find("[\"client_finished\", true]"), std::string::npos) << joined(lines);
}

// A server that asks for a certificate gets none: under TLS 1.0 an empty certificate
// message, under SSL 3.0 a warning no-certificate alert and no message; never a verify.
TEST(ScriptedCertificateRequest, AnsweredWithoutACertificate) {
  if (!have_pycryptodome()) GTEST_SKIP() << "no pycryptodome for /usr/bin/python3";
  for (const bool ssl3 : {false, true}) {
    SCOPED_TRACE(ssl3 ? "SSL 3.0" : "TLS 1.0");
    Client client(ssl3 ? SSLv3_client_method() : TLSv1_client_method());
    ASSERT_NE(client.ssl, nullptr);
    ScriptedPeer peer(R"({"certificate_request": true})");
    ASSERT_EQ(SSL_set_fd(client.ssl, peer.fd()), 1);
    ASSERT_EQ(SSL_connect(client.ssl), 1) << drain_errors();
    const std::string seen = joined(peer.finish());
    EXPECT_NE(seen.find("[\"client_finished\", true]"), std::string::npos) << seen;
    if (ssl3) {
      EXPECT_NE(seen.find("[\"alert\", 1, 41]"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("client_certificate"), std::string::npos) << seen;
    } else {
      EXPECT_NE(seen.find("[\"client_certificate\", \"000000\"]"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("[\"alert\", 1, 41]"), std::string::npos) << seen;
    }
  }
}

}  // namespace
}  // namespace interop
