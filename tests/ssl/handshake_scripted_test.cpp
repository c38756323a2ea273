// The client handshake against a scripted server (handshake_server.py, pycryptodome) over
// a socket pair: full handshakes under SSL 3.0 and TLS 1.0 that no packaged server speaks
// (export suites with a temporary RSA key, SSL 3.0 with DHE and a certificate request),
// and what no real server sends: each must end in a clean error with the right reason and
// alert, with nothing leaked.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "crypto/pem/pem.h"
#include "crypto/pkey/pkey.h"
#include "crypto/x509/x509.h"
#include "handshake_support.h"

namespace {

struct Options {
  const SSL_PROTOCOL_METHOD* method = nullptr;
  const char* rules = "AES128-SHA";
  bool verify = false;
  long max_cert_list = 0;
  std::function<void(SSL*)> before;  // on the new connection, before SSL_connect
  std::function<void(SSL*)> after;
};

struct Outcome {
  int result = 0;
  std::vector<int> reasons;
  std::string output;  // the server's lines
  long verify_result = 0;
  std::string suite;
  int error = 0;  // SSL_get_error of the connect
};

Outcome handshake(const std::string& script, Options o = {}) {
  Outcome run;
  hs_test::Process server;
  hs_test::start_scripted(&server, script);
  SSL_CTX* ctx =
      hs_test::make_context(o.method != nullptr ? o.method : TLSv1_client_method(), o.verify, o.rules);
  if (o.max_cert_list != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_CERT_LIST, o.max_cert_list, nullptr);
  SSL* s = SSL_new(ctx);
  EXPECT_EQ(SSL_set_fd(s, server.fd), 1);
  if (o.before) o.before(s);
  run.result = SSL_connect(s);
  run.error = SSL_get_error(s, run.result);
  run.verify_result = SSL_get_verify_result(s);
  run.suite = SSL_get_suite_name(s);
  if (run.result == 1 && o.after) o.after(s);
  run.reasons = hs_test::drain_reasons();
  SSL_free(s);
  SSL_CTX_free(ctx);
  run.output = server.finish();
  return run;
}

bool has(const std::vector<int>& reasons, int reason) {
  for (int r : reasons) {
    if (r == reason) return true;
  }
  return false;
}

std::string alert_line(int level, int description) {
  return "{\"alert\": [" + std::to_string(level) + ", " + std::to_string(description) + "]}";
}

std::string text(const std::vector<int>& reasons) {
  std::string out;
  for (int r : reasons) out += std::to_string(r) + " ";
  return out;
}

TEST(ScriptedHandshake, FullHandshakesTheServerChecks) {
  const struct {
    const char* name;
    const SSL_PROTOCOL_METHOD* method;
    const char* rules;
    std::string script;
  } cases[] = {
      {"tls1 rsa", TLSv1_client_method(), "AES128-SHA", R"({"suite": "AES128-SHA"})"},
      {"ssl3 rsa", SSLv3_client_method(), "DES-CBC3-SHA", R"({"version": 768, "suite": "DES-CBC3-SHA"})"},
      {"ssl3 dhe", SSLv3_client_method(), "DHE-RSA-AES128-SHA",
       R"({"version": 768, "suite": "DHE-RSA-AES128-SHA"})"},
      {"tls1 anonymous dh", TLSv1_client_method(), "ADH-AES128-SHA", R"({"suite": "ADH-AES128-SHA"})"},
      // An export suite whose certificate key is above 512 bits takes the server's
      // temporary 512-bit key.
      {"tls1 export rc4", TLSv1_client_method(), "EXP-RC4-MD5",
       R"({"suite": "EXP-RC4-MD5", "certs": ["rsa1024.pem"], "key": "rsa1024.key", "kx": "rsa_tmp"})"},
      // Some SSL 3.0 servers sign with a bare r || s.
      {"ssl3 dhe-dss, bare DSA signature", SSLv3_client_method(), "DHE-DSS-AES128-SHA",
       R"({"version": 768, "suite": "DHE-DSS-AES128-SHA", "certs": ["dsa.pem"], "faults": {"dsa_bare": true}})"},
      {"tls1 dhe-dss", TLSv1_client_method(), "DHE-DSS-AES128-SHA",
       R"({"suite": "DHE-DSS-AES128-SHA", "certs": ["dsa.pem"]})"},
      {"tls1 ecdhe-rsa p-256", TLSv1_client_method(), "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe"})"},
      {"tls1 ecdhe-ecdsa", TLSv1_client_method(), "ECDHE-ECDSA-AES128-SHA",
       R"({"suite": "ECDHE-ECDSA-AES128-SHA", "kx": "ecdhe", "certs": ["ec.pem"]})"},
      {"tls1 ecdhe-rsa p-521", TLSv1_client_method(), "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe", "curve_id": 25})"},
      {"ssl3 export des", SSLv3_client_method(), "EXP-DES-CBC-SHA",
       R"({"version": 768, "suite": "EXP-DES-CBC-SHA", "kx": "rsa_tmp"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.method = c.method;
    o.rules = c.rules;
    o.after = [](SSL* s) {
      const std::string ping = "ping";
      EXPECT_EQ(SSL_write(s, ping.data(), 4), 4);
    };
    const Outcome run = handshake(c.script, o);
    EXPECT_EQ(run.result, 1) << text(run.reasons) << run.output;
    EXPECT_EQ(run.suite, c.rules);
    EXPECT_NE(run.output.find("\"done\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("{\"app\": \"70696e67\"}"), std::string::npos) << run.output;
  }
}

TEST(ScriptedHandshake, ClientHelloFields) {
  const Outcome run = handshake(R"({"suite": "AES128-SHA", "faults": {"hello_extra": "00"}})");
  EXPECT_EQ(run.result, -1);
  // Version 3.1, an empty session id, the one suite asked for and the null compression;
  // the random starts with the current time.
  EXPECT_NE(run.output.find("\"version\": 769"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"session_id\": \"\""), std::string::npos);
  EXPECT_NE(run.output.find("\"suites\": [47]"), std::string::npos);
  EXPECT_NE(run.output.find("\"compressions\": [0], \"length\": 41, \"rest\": \"\""), std::string::npos);
  const auto at = run.output.find("\"random\": \"");
  ASSERT_NE(at, std::string::npos);
  const long stamp = std::stol(run.output.substr(at + 11, 8), nullptr, 16);
  EXPECT_LE(std::labs(stamp - ssl_time_now()), 60);
}

// The RSA key exchange: under TLS 1.0 the encrypted block with its 2-byte length, under
// SSL 3.0 the bare block (the server's 2048-bit key: 256 bytes).
TEST(ScriptedHandshake, RsaKeyExchangeFormat) {
  auto kx_hex = [](const std::string& output) {
    const auto at = output.find("{\"kx\": \"");
    if (at == std::string::npos) return std::string();
    return output.substr(at + 8, output.find('"', at + 8) - at - 8);
  };
  Outcome run = handshake(R"({"suite": "AES128-SHA"})");
  ASSERT_EQ(run.result, 1);
  std::string kx = kx_hex(run.output);
  EXPECT_EQ(kx.size(), 2 * (2 + 256U));
  EXPECT_EQ(kx.substr(0, 4), "0100");
  Options o;
  o.method = SSLv3_client_method();
  run = handshake(R"({"version": 768, "suite": "AES128-SHA"})", o);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(kx_hex(run.output).size(), 2 * 256U);
}

// What no real server sends: each case fails with its reason and its alert (0: none).
TEST(ScriptedHandshake, HostileServers) {
  const struct {
    const char* name;
    const SSL_PROTOCOL_METHOD* method;
    const char* rules;
    std::string script;
    int reason;
    int alert;
    long max_cert_list;
    bool verify;
  } cases[] = {
      {"suite not offered", nullptr, "AES128-SHA", R"({"faults": {"suite_code": "0004"}})",
       SSL_R_WRONG_CIPHER_RETURNED, 47, 0, false},
      {"unknown suite", nullptr, "AES128-SHA", R"({"faults": {"suite_code": "00ff"}})",
       SSL_R_UNKNOWN_CIPHER_RETURNED, 47, 0, false},
      {"session id of 33 bytes", nullptr, "AES128-SHA",
       R"({"faults": {"session_id": ")" + std::string(66, 'a') + "\"}}", SSL_R_SSL3_SESSION_ID_TOO_LONG, 47,
       0, false},
      {"compression not offered", nullptr, "AES128-SHA", R"({"faults": {"compression": 1}})",
       SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM, 47, 0, false},
      {"bytes after the hello", nullptr, "AES128-SHA", R"({"faults": {"hello_extra": "0000"}})",
       SSL_R_BAD_PACKET_LENGTH, 0, 0, false},
      {"version not offered", nullptr, "AES128-SHA", R"({"faults": {"hello_version": [3, 0]}})",
       SSL_R_WRONG_SSL_VERSION, 40, 0, false},
      // A damaged RSA signature fails its padding check: the decryption's error.
      {"bad key-exchange signature", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"bad_signature": true}})", SSL_R_BAD_RSA_DECRYPT, 51, 0,
       false},
      {"bad DSA key-exchange signature", nullptr, "DHE-DSS-AES128-SHA",
       R"({"suite": "DHE-DSS-AES128-SHA", "certs": ["dsa.pem"], "faults": {"bad_signature": true}})",
       SSL_R_BAD_SIGNATURE, 51, 0, false},
      {"bare DSA signature under TLS 1.0", nullptr, "DHE-DSS-AES128-SHA",
       R"({"suite": "DHE-DSS-AES128-SHA", "certs": ["dsa.pem"], "faults": {"dsa_bare": true}})",
       SSL_R_BAD_SIGNATURE, 51, 0, false},
      {"temporary RSA key on a full-strength suite", nullptr, "AES128-SHA", R"({"kx": "rsa_tmp"})",
       SSL_R_UNEXPECTED_MESSAGE, 10, 0, false},
      {"512-bit DH prime", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "dh": {"p_bits": 512}})", SSL_R_DH_KEY_TOO_SMALL, 40, 0, false},
      {"DH generator 1", nullptr, "DHE-RSA-AES128-SHA", R"({"suite": "DHE-RSA-AES128-SHA", "dh": {"g": 1}})",
       SSL_R_BAD_DH_G_VALUE, 40, 0, false},
      {"DH generator 0", nullptr, "DHE-RSA-AES128-SHA", R"({"suite": "DHE-RSA-AES128-SHA", "dh": {"g": 0}})",
       SSL_R_BAD_DH_G_VALUE, 40, 0, false},
      {"DH generator p", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "dh": {"g": "p"}})", SSL_R_BAD_DH_G_VALUE, 40, 0, false},
      {"DH generator p-1", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "dh": {"g": "p-1"}})", SSL_R_BAD_DH_G_VALUE, 40, 0, false},
      {"DH p longer than the message", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"kx_cut": "p"}})", SSL_R_BAD_DH_P_LENGTH, 50, 0, false},
      {"DH generator cut", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"kx_cut": "g"}})", SSL_R_BAD_DH_G_LENGTH, 50, 0, false},
      {"DH public value cut", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"kx_cut": "pub"}})", SSL_R_BAD_DH_PUB_KEY_LENGTH, 50, 0,
       false},
      {"signature cut", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"kx_cut": "sig"}})", SSL_R_WRONG_SIGNATURE_LENGTH, 50, 0,
       false},
      {"bytes after the signature", nullptr, "DHE-RSA-AES128-SHA",
       R"({"suite": "DHE-RSA-AES128-SHA", "faults": {"kx_extra": "00"}})", SSL_R_WRONG_SIGNATURE_LENGTH, 50,
       0, false},
      {"bytes after anonymous parameters", nullptr, "ADH-AES128-SHA",
       R"({"suite": "ADH-AES128-SHA", "faults": {"kx_extra": "00"}})", SSL_R_EXTRA_DATA_IN_MESSAGE, 50, 0,
       false},
      {"ECDHE curve type not named", nullptr, "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe", "ec_params": "010017"})",
       SSL_R_UNABLE_TO_FIND_ECDH_PARAMETERS, 80, 0, false},
      {"certificate message over the limit", nullptr, "AES128-SHA", "{}", SSL_R_EXCESSIVE_MESSAGE_SIZE, 47,
       500, false},
      {"certificate list length wrong", nullptr, "AES128-SHA", R"({"faults": {"cert_list_length": 2000}})",
       SSL_R_LENGTH_MISMATCH, 50, 0, false},
      {"certificate length past the list", nullptr, "AES128-SHA",
       R"({"faults": {"cert_body": "00000400001000"}})", SSL_R_CERT_LENGTH_MISMATCH, 50, 0, false},
      {"certificate that is no DER", nullptr, "AES128-SHA",
       R"({"faults": {"cert_body": "000005000002300a"}})", ERR_R_ASN1_LIB, 42, 0, false},
      {"no certificate for an RSA suite", nullptr, "AES128-SHA", R"({"certs": []})",
       SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS, 0, 0, false},
      {"DSA certificate for an RSA suite", nullptr, "AES128-SHA", R"({"certs": ["dsa.pem"]})",
       SSL_R_MISSING_RSA_SIGNING_CERT, 40, 0, false},
      {"untrusted chain, TLS 1.0", nullptr, "AES128-SHA",
       R"({"certs": ["untrusted.pem"], "key": "untrusted.key"})", SSL_R_CERTIFICATE_VERIFY_FAILED, 48, 0,
       true},
      {"untrusted chain, SSL 3.0", SSLv3_client_method(), "AES128-SHA",
       R"({"version": 768, "certs": ["untrusted.pem"], "key": "untrusted.key"})",
       SSL_R_CERTIFICATE_VERIFY_FAILED, 42, 0, true},
      {"hello done with a body", nullptr, "AES128-SHA", R"({"faults": {"done_body": "00"}})",
       SSL_R_LENGTH_MISMATCH, 50, 0, false},
      {"certificate request on an anonymous suite", nullptr, "ADH-AES128-SHA",
       R"({"suite": "ADH-AES128-SHA", "cert_request": true})", SSL_R_TLS_CLIENT_CERT_REQ_WITH_ANON_CIPHER, 10,
       0, false},
      {"certificate request lengths wrong", nullptr, "AES128-SHA",
       R"({"cert_request": true, "faults": {"cert_request_body": "0201020005"}})", SSL_R_LENGTH_MISMATCH, 50,
       0, false},
      {"CA name past the list", nullptr, "AES128-SHA",
       R"({"cert_request": true, "faults": {"cert_request_body": "010100030005ff"}})", SSL_R_CA_DN_TOO_LONG,
       50, 0, false},
      {"CA name that is no DER", nullptr, "AES128-SHA",
       R"({"cert_request": true, "faults": {"cert_request_body": "010100040002300a"}})", ERR_R_ASN1_LIB, 50,
       0, false},
      {"finished of the wrong length", nullptr, "AES128-SHA", R"({"faults": {"finished": "short"}})",
       SSL_R_BAD_DIGEST_LENGTH, 50, 0, false},
      {"finished of the wrong value", nullptr, "AES128-SHA", R"({"faults": {"finished": "wrong"}})",
       SSL_R_DIGEST_CHECK_FAILED, 51, 0, false},
      {"finished before the change cipher spec", nullptr, "AES128-SHA",
       R"({"faults": {"finished_before_ccs": true}})", SSL_R_GOT_A_FIN_BEFORE_A_CCS, 10, 0, false},
      {"ECDHE point off the curve", nullptr, "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe", "faults": {"bad_point": true}})",
       SSL_R_BAD_ECPOINT, 50, 0, false},
      {"bad ECDHE signature", nullptr, "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe", "faults": {"bad_signature": true}})",
       SSL_R_BAD_RSA_DECRYPT, 51, 0, false},
      {"bad ECDSA key-exchange signature", nullptr, "ECDHE-ECDSA-AES128-SHA",
       R"({"suite": "ECDHE-ECDSA-AES128-SHA", "kx": "ecdhe", "certs": ["ec.pem"], "faults": {"bad_signature": true}})",
       SSL_R_BAD_SIGNATURE, 51, 0, false},
      {"EC certificate for an RSA suite", nullptr, "AES128-SHA", R"({"certs": ["ec.pem"]})",
       SSL_R_BAD_ECC_CERT, 40, 0, false},
      {"unknown curve", nullptr, "ECDHE-RSA-AES128-SHA",
       R"({"suite": "ECDHE-RSA-AES128-SHA", "kx": "ecdhe", "ec_params": "03001a"})",
       SSL_R_UNABLE_TO_FIND_ECDH_PARAMETERS, 80, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.method = c.method;
    o.rules = c.rules;
    o.max_cert_list = c.max_cert_list;
    o.verify = c.verify;
    const Outcome run = handshake(c.script, o);
    // The finished checks answer 0 after their alert, every other step -1.
    EXPECT_LE(run.result, 0);
    EXPECT_TRUE(has(run.reasons, c.reason)) << text(run.reasons) << run.output;
    if (c.alert != 0) {
      EXPECT_NE(run.output.find(alert_line(2, c.alert)), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output.find("alert"), std::string::npos) << run.output;
    }
  }
}

// The server's first flight (hello, certificate, key exchange, certificate request, hello
// done) with one byte changed, for many seeds: every run ends in a clean error on the queue
// (the sanitizer build checks memory), or, where the client could not tell (a length that
// leaves it waiting, a byte only the finished messages cover), with the server giving up
// and the connection reported closed.
TEST(ScriptedHandshake, DamagedFirstFlight) {
  const struct {
    const SSL_PROTOCOL_METHOD* method;
    const char* rules;
    std::string script;
    int seeds;
  } flights[] = {
      {TLSv1_client_method(), "DHE-RSA-AES128-SHA", R"({"suite": "DHE-RSA-AES128-SHA", "cert_request": true)",
       80},
      {TLSv1_client_method(), "ECDHE-ECDSA-AES128-SHA",
       R"({"suite": "ECDHE-ECDSA-AES128-SHA", "kx": "ecdhe", "certs": ["ec.pem"])", 40},
      {SSLv3_client_method(), "DHE-DSS-AES128-SHA",
       R"({"version": 768, "suite": "DHE-DSS-AES128-SHA", "certs": ["dsa.pem"])", 40},
  };
  for (const auto& flight : flights) {
    int failed = 0;
    for (int seed = 1; seed <= flight.seeds; ++seed) {
      SCOPED_TRACE(flight.rules + std::string(" seed ") + std::to_string(seed));
      Options o;
      o.method = flight.method;
      o.rules = flight.rules;
      const Outcome run =
          handshake(flight.script + R"(, "faults": {"mutate": )" + std::to_string(seed) + "}}", o);
      if (run.result != 1) {
        ++failed;
        EXPECT_TRUE(!run.reasons.empty() || run.error == SSL_ERROR_SYSCALL) << run.output;
      }
    }
    EXPECT_GT(failed, flight.seeds * 3 / 4);
  }
}

// Without peer verification an untrusted server completes the handshake, and the result
// code is the chain's.
TEST(ScriptedHandshake, UntrustedChainWithoutVerification) {
  const Outcome run = handshake(R"({"certs": ["untrusted.pem"], "key": "untrusted.key"})");
  EXPECT_EQ(run.result, 1) << text(run.reasons);
  EXPECT_EQ(run.verify_result, 18);  // a self-signed certificate
}

// A certificate request is answered with no certificate: an empty certificate message
// under TLS 1.0, a warning no-certificate alert under SSL 3.0; never a verify message.
TEST(ScriptedHandshake, CertificateRequestAnsweredWithNone) {
  Outcome run = handshake(R"({"cert_request": true})");
  EXPECT_EQ(run.result, 1) << text(run.reasons);
  EXPECT_NE(run.output.find("{\"cert\": \"000000\"}"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("{\"message\": 15}"), std::string::npos);

  Options o;
  o.method = SSLv3_client_method();
  run = handshake(R"({"version": 768, "cert_request": true})", o);
  EXPECT_EQ(run.result, 1) << text(run.reasons);
  EXPECT_NE(run.output.find(alert_line(1, 41)), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\"cert\""), std::string::npos);
}

// After the handshake the only handshake message a client takes is a hello request, which
// starts a new handshake with an empty session id.
TEST(ScriptedHandshake, AfterTheHandshake) {
  Options o;
  o.after = [](SSL* s) {
    char buffer[16];
    EXPECT_EQ(SSL_read(s, buffer, sizeof buffer), -1);
    EXPECT_TRUE(hs_test::queue_has(SSL_R_UNEXPECTED_MESSAGE));
  };
  Outcome run = handshake(R"({"after": [["handshake", 2, "0301"]]})", o);
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.output.find(alert_line(2, 10)), std::string::npos) << run.output;

  o.after = [](SSL* s) {
    char buffer[16];
    EXPECT_LE(SSL_read(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);
  };
  run = handshake(R"({"after": [["hello_request"], ["expect_hello"], ["quit"]]})", o);
  EXPECT_NE(run.output.find("{\"rehello\": 1, \"session_id_length\": 0}"), std::string::npos) << run.output;
}

}  // namespace

namespace {

void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
}

// On a non-blocking socket every step is retried as SSL_get_error says. The first call
// stops after the hello; the server's first seven bytes are then put in the read buffer
// by hand, as the version-flexible client leaves them when it hands a connection over at
// read-server-hello A, and the handshake goes on from there.
TEST(ScriptedHandshake, NonBlockingAndEnteredAtServerHello) {
  hs_test::Process server;
  hs_test::start_scripted(&server, R"({"suite": "DHE-RSA-AES128-SHA", "after": [["app", "68656c6c6f"]]})");
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), true, "DHE-RSA-AES128-SHA");
  SSL* s = SSL_new(ctx);
  ASSERT_EQ(fcntl(server.fd, F_SETFL, fcntl(server.fd, F_GETFL) | O_NONBLOCK), 0);
  ASSERT_EQ(SSL_set_fd(s, server.fd), 1);
  int n = SSL_connect(s);
  ASSERT_EQ(n, -1) << hs_test::drain_queue();
  EXPECT_EQ(SSL_get_error(s, n), SSL_ERROR_WANT_READ);
  EXPECT_EQ(s->state, SSL3_ST_CR_SRVR_HELLO_A);

  SSL3_BUFFER& in = s->v3_state->read_buffer;
  int got = 0;
  while (got < 7) {
    wait_readable(server.fd);
    const ssize_t r = recv(server.fd, in.buffer + got, static_cast<std::size_t>(7 - got), 0);
    ASSERT_GT(r, 0);
    got += static_cast<int>(r);
  }
  in.offset = 0;
  in.left = 7;
  s->packet = in.buffer;
  s->packet_length = 0;
  s->read_state = SSL_RS_HEADER;

  int retries = 0;
  while ((n = SSL_connect(s)) != 1) {
    ASSERT_EQ(SSL_get_error(s, n), SSL_ERROR_WANT_READ) << hs_test::drain_queue();
    wait_readable(server.fd);
    ++retries;
  }
  EXPECT_GT(retries, 0);
  EXPECT_EQ(SSL_get_verify_result(s), 0);
  char buffer[8] = {};
  while ((n = SSL_read(s, buffer, sizeof buffer)) < 0) {
    ASSERT_EQ(SSL_get_error(s, n), SSL_ERROR_WANT_READ);
    wait_readable(server.fd);
  }
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "hello");
  SSL_free(s);
  SSL_CTX_free(ctx);
  EXPECT_NE(server.finish().find("\"done\""), std::string::npos);
}

// Peeking leaves the data for the next read; pending counts what the current record still
// holds.
TEST(ScriptedHandshake, ReadPeekPending) {
  Options o;
  o.after = [](SSL* s) {
    char buffer[16] = {};
    EXPECT_EQ(SSL_pending(s), 0);
    ASSERT_EQ(SSL_peek(s, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(SSL_pending(s), 11);
    ASSERT_EQ(SSL_read(s, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(SSL_pending(s), 6);
    ASSERT_EQ(SSL_read(s, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(SSL_pending(s), 0);
    // The server's close-notify ends the reads cleanly.
    EXPECT_EQ(SSL_read(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_ZERO_RETURN);
  };
  const Outcome run = handshake(R"({"after": [["app", "68656c6c6f20776f726c64"], ["close"]]})", o);
  EXPECT_EQ(run.result, 1);
}

}  // namespace

namespace {

// The session of a handshake that ended in a fatal alert is never offered again; the
// session of a completed handshake closed properly is.
TEST(ScriptedHandshake, WhichSessionsAreOfferedAgain) {
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), false, "AES128-SHA");
  SSL* s = SSL_new(ctx);
  auto connect_to = [s](const std::string& script, bool close) {
    hs_test::Process server;
    hs_test::start_scripted(&server, script);
    EXPECT_EQ(SSL_set_fd(s, server.fd), 1);
    const int result = SSL_connect(s);
    if (close) SSL_shutdown(s);
    hs_test::drain_reasons();
    EXPECT_EQ(SSL_clear(s), 1);
    const std::string output = server.finish();
    const auto at = output.find("\"session_id\": \"");
    return std::make_pair(result, at == std::string::npos ? std::string("?") : output.substr(at + 15, 64));
  };
  // The server's finished is wrong: the client sends its alert.
  auto [failed, first_id] = connect_to(R"({"faults": {"finished": "wrong"}})", false);
  EXPECT_LE(failed, 0);
  EXPECT_EQ(first_id.substr(0, 1), "\"");  // an empty id
  auto [ok, second_id] = connect_to(R"({"after": [["close"]]})", true);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(second_id.substr(0, 1), "\"") << "the failed session was offered";
  auto [third, third_id] = connect_to("{}", false);
  (void)third;  // the scripted server does not resume
  EXPECT_EQ(third_id, std::string(64, '1'));
  SSL_free(s);
  SSL_CTX_free(ctx);
}

}  // namespace

namespace {

// A client that holds a certificate and its key (installed through the certificate set; no
// exported call does it) answers a certificate request with both, and signs the handshake
// in a certificate verify the server checks, under TLS 1.0 and SSL 3.0.
TEST(ScriptedHandshake, ClientCertificateAndVerify) {
  BIO* file = BIO_new_file(hs_test::pki("rsa.pem").c_str(), "r");
  ASSERT_NE(file, nullptr);
  X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  file = BIO_new_file(hs_test::pki("rsa.key").c_str(), "r");
  ASSERT_NE(file, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  ASSERT_NE(certificate, nullptr);
  ASSERT_NE(key, nullptr);
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS 1.0" : "SSL 3.0");
    Options o;
    o.method = tls ? TLSv1_client_method() : SSLv3_client_method();
    o.before = [&](SSL* s) {
      ASSERT_EQ(ssl_use_certificate(s, certificate), 1);
      ASSERT_EQ(ssl_use_private_key(s, key), 1);
    };
    const Outcome run =
        handshake(tls ? R"({"cert_request": true})" : R"({"version": 768, "cert_request": true})", o);
    EXPECT_EQ(run.result, 1) << text(run.reasons) << run.output;
    EXPECT_NE(run.output.find("{\"client_verify\": \"good\"}"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("{\"cert\": \"000000\"}"), std::string::npos);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
}

}  // namespace
