// The record layer over a socket pair against a scripted peer (record_peer.py, which keys
// itself from the same master secret with pycryptodome): good records of every cipher and
// MAC in both versions, then hostile records, each ending in its error and alert.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "record_harness.h"
#include "ssl/keys.h"
#include "support/errors.h"

namespace {

using ssl_test::Connection;
using ssl_test::Peer;

struct SuiteCase {
  const char* suite;
  const char* cipher;
  const char* mac;
  bool cbc;
};
constexpr SuiteCase kSuites[] = {
    {"NULL-MD5", "NULL", "MD5", false},
    {"NULL-SHA", "NULL", "SHA1", false},
    {"RC4-MD5", "RC4", "MD5", false},
    {"RC4-SHA", "RC4", "SHA1", false},
    {"DES-CBC-SHA", "DES-CBC", "SHA1", true},
    {"DES-CBC3-SHA", "DES-EDE3-CBC", "SHA1", true},
    {"AES128-SHA", "AES-128-CBC", "SHA1", true},
    {"AES256-SHA", "AES-256-CBC", "SHA1", true},
};
constexpr SuiteCase kAes = kSuites[6];

std::string text_hex(const std::string& text) {
  return ssl_test::hex(std::vector<unsigned char>(text.begin(), text.end()));
}

std::string version_hex(int version) { return version == TLS1_VERSION ? "0301" : "0300"; }

// Runs one exchange: the peer's script is made for the case's keys, `act` drives our side,
// and what the peer read comes back, one JSON value a line.
template <typename Act>
std::vector<std::string> exchange(int version, const SuiteCase& c, const std::string& actions, Act act) {
  ERR_clear_queue();
  std::string head;
  {
    // Keys depend only on the version and the suite: a probe gives the script's head.
    Connection probe(version, c.suite, nullptr);
    head = probe.script_head(c.cipher, c.mac);
  }
  Peer peer(head + ", \"actions\": [" + actions + "]}");
  Connection connection(version, c.suite, BIO_socket_new(peer.fd, BIO_NOCLOSE));
  act(connection);
  return peer.finish();
}

const std::string kKeysOn = R"(["ccs"], ["finished"], )";

TEST(RecordLayer, GoodRecordsOfEveryCipherAndMac) {
  for (const int version : {SSL3_VERSION, TLS1_VERSION}) {
    for (const SuiteCase& c : kSuites) {
      SCOPED_TRACE(std::string(c.suite) + " " + version_hex(version));
      const std::string hello(300, 'h');
      const auto lines =
          exchange(version, c,
                   kKeysOn + R"(["send", 23, ")" + text_hex(hello) + R"("], ["client_keys"], ["wait_eof"])",
                   [&](Connection& connection) {
                     SSL* s = &connection.s;
                     ASSERT_TRUE(connection.take_peer_finished())
                         << ::testing::PrintToString(testing_support::drain_errors());
                     char buffer[512];
                     ASSERT_EQ(ssl3_read(s, buffer, sizeof buffer), 300);
                     EXPECT_EQ(std::string(buffer, 300), hello);
                     ASSERT_EQ(ssl3_write(s, "reply", 5), 5);
                   });
      const std::string reply = "[23, \"" + text_hex("reply") + "\", \"" + version_hex(version) + "\"]";
      const std::string empty = "[23, \"\", \"" + version_hex(version) + "\"]";
      const std::vector<std::string> expected = c.cbc ? std::vector<std::string>{empty, reply, "\"eof\""}
                                                      : std::vector<std::string>{reply, "\"eof\""};
      EXPECT_EQ(lines, expected);
      EXPECT_TRUE(testing_support::drain_errors().empty());
    }
  }
}

// One hostile input: what the peer sends, and the error and alert it must end in.
struct Hostile {
  const char* what;
  int version;
  bool keys;            // the peer switches to its keys (and we take them) first
  std::string actions;  // after that
  int result;           // of the read
  int reason;           // on the queue, 0: none
  std::string alert;    // the alert we send, as the peer reads it ("" none)
  int expect_ccs = 1;
};

std::string repeat(const std::string& action, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i != 0 ? ", " : "") + action;
  return out;
}

// 16 bytes of data + 20 of MAC leave 12 bytes to pad to 48.
const std::string kData = text_hex(std::string(16, 'd'));
const std::string kAlertBadMac = R"([21, "0214", "0301"])";

const std::vector<Hostile>& hostile_cases() {
  static const std::vector<Hostile> cases = {
      {"bad MAC", TLS1_VERSION, true, R"(["send", 23, ")" + kData + R"(", {"mac_flip": true}])", -1,
       SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, kAlertBadMac},
      {"wrong TLS padding", TLS1_VERSION, true,
       R"(["send", 23, ")" + kData + R"(", {"padding": "0b0b0b0b0b0b0b0b0b0b0a0b"}])", -1,
       SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, kAlertBadMac},
      {"TLS padding longer than the record", TLS1_VERSION, true,
       R"(["send", 23, ")" + kData + R"(", {"padding": "ffffffffffffffffffffffff"}])", -1,
       SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, kAlertBadMac},
      {"SSL 3.0 padding longer than a block", SSL3_VERSION, true,
       R"(["send", 23, ")" + kData +
           R"(", {"padding": "0000000000000000000000000000000000000000000000000000001b"}])",
       -1, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, R"([21, "0214", "0300"])"},
      {"record not a whole number of blocks", TLS1_VERSION, true, R"(["send", 23, "00", {"plain": true}])",
       -1, SSL_R_BLOCK_CIPHER_PAD_IS_WRONG, R"([21, "0215", "0301"])"},
      {"length over the limit", TLS1_VERSION, false, R"(["raw", "1703014801"])", -1,
       SSL_R_PACKET_LENGTH_TOO_LONG, R"([21, "0216", "0301"])"},
      {"plaintext over the limit", TLS1_VERSION, false,
       R"(["send", 23, ")" + text_hex(std::string(16385, 'p')) + R"("])", -1, SSL_R_DATA_LENGTH_TOO_LONG,
       R"([21, "0216", "0301"])"},
      {"major version 2", TLS1_VERSION, false, R"(["raw", "1702000001"])", -1, SSL_R_WRONG_VERSION_NUMBER,
       ""},
      {"minor version of SSL 3.0 under TLS", TLS1_VERSION, false,
       R"(["send", 23, "00", {"version": [3, 0]}])", -1, SSL_R_WRONG_VERSION_NUMBER,
       R"([21, "bad", "0300"])"},
      {"minor version of TLS under SSL 3.0", SSL3_VERSION, false,
       R"(["send", 23, "00", {"version": [3, 1]}])", -1, SSL_R_WRONG_VERSION_NUMBER,
       R"([21, "0228", "0301"])"},
      {"change cipher spec where none is expected", TLS1_VERSION, false, R"(["ccs"])", -1,
       SSL_R_CCS_RECEIVED_EARLY, R"([21, "020a", "0301"])", 0},
      {"change cipher spec of two bytes", TLS1_VERSION, false, R"(["send", 20, "0101"])", -1,
       SSL_R_BAD_CHANGE_CIPHER_SPEC, R"([21, "022f", "0301"])"},
      {"application data between change cipher spec and finished", TLS1_VERSION, false,
       R"(["ccs"], ["send", 23, "00"])", -1, SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, R"([21, "020a", "0301"])"},
      {"fatal alert", TLS1_VERSION, false, R"(["send", 21, "0228"])", 0, SSL_AD_REASON_OFFSET + 40, ""},
      {"fatal alert under keys", SSL3_VERSION, true, R"(["send", 21, "022a"])", 0, SSL_AD_REASON_OFFSET + 42,
       ""},
      {"alert of an unknown level", TLS1_VERSION, false, R"(["send", 21, "0300"])", -1,
       SSL_R_UNKNOWN_ALERT_TYPE, R"([21, "022f", "0301"])"},
      {"close notify", TLS1_VERSION, false, R"(["send", 21, "0100"])", 0, 0, ""},
      {"33 empty records", TLS1_VERSION, true, repeat(R"(["send", 23, ""])", 33), -1, SSL_R_UNEXPECTED_RECORD,
       R"([21, "020a", "0301"])"},
      {"33 warning alerts", TLS1_VERSION, false, repeat(R"(["send", 21, "015a"])", 33), -1,
       SSL_R_UNEXPECTED_RECORD, R"([21, "020a", "0301"])"},
      {"33 records of an unknown type", TLS1_VERSION, false, repeat(R"(["send", 24, "00"])", 33), -1,
       SSL_R_UNEXPECTED_RECORD, R"([21, "020a", "0301"])"},
      {"a record of an unknown type under SSL 3.0", SSL3_VERSION, false, R"(["send", 24, "00"])", -1,
       SSL_R_UNEXPECTED_RECORD, R"([21, "020a", "0300"])"},
      {"hello request with a body", TLS1_VERSION, false, R"(["send", 22, "00000001"])", -1,
       SSL_R_BAD_HELLO_REQUEST, R"([21, "0232", "0301"])"},
  };
  return cases;
}

TEST(RecordLayer, HostileRecordsEndInTheirErrorAndAlert) {
  for (const Hostile& h : hostile_cases()) {
    SCOPED_TRACE(h.what);
    std::vector<testing_support::QueuedError> errors;
    int after_read = 0;
    int after_write = 0;
    // Our writes are protected from the start, so the peer reads with our keys throughout.
    const std::string actions =
        R"(["client_keys"], )" + (h.keys ? kKeysOn : std::string()) + h.actions + R"(, ["wait_eof"])";
    // A fatal alert, sent or received, closes the connection; without one a second read
    // would wait for the peer.
    const bool fatal = !h.alert.empty() || h.reason > SSL_AD_REASON_OFFSET;
    const auto lines = exchange(h.version, kAes, actions, [&](Connection& connection) {
      SSL* s = &connection.s;
      s->v3_state->expect_ccs = h.expect_ccs;
      if (h.keys) {
        ASSERT_TRUE(connection.take_peer_finished());
      }
      char buffer[64];
      const int result = ssl3_read(s, buffer, sizeof buffer);
      EXPECT_EQ(result, h.result);
      // Every refusal is a protocol error; the close notify is a clean close.
      EXPECT_EQ(SSL_get_error(s, result), h.reason == 0 ? SSL_ERROR_ZERO_RETURN : SSL_ERROR_SSL);
      errors = testing_support::drain_errors();
      // After a close notify the connection still writes; reading is the caller's to stop.
      if (fatal) {
        after_read =
            ssl3_read_bytes(s, SSL3_RT_APPLICATION_DATA, reinterpret_cast<unsigned char*>(buffer), 1, 0);
      }
      if (fatal || h.reason == 0) after_write = ssl3_write(s, "x", 1);
      ERR_clear_queue();
    });
    if (h.reason == 0) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().reason, h.reason) << ::testing::PrintToString(errors);
      if (h.reason > SSL_AD_REASON_OFFSET) {
        EXPECT_EQ(errors.back().text, "SSL alert number " + std::to_string(h.reason - SSL_AD_REASON_OFFSET));
      }
    }
    if (fatal) {
      EXPECT_EQ(after_read, -1);
      EXPECT_EQ(after_write, -1);
    }
    std::vector<std::string> expected;
    if (!h.alert.empty()) expected.push_back(h.alert);
    if (h.reason == 0) {
      // A CBC write starts with an empty record.
      expected.push_back("[23, \"\", \"0301\"]");
      expected.push_back("[23, \"78\", \"0301\"]");
    }
    expected.push_back("\"eof\"");
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace

namespace {

// The plaintext lengths of the application-data records the peer read.
std::vector<std::size_t> data_lengths(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const std::string& line : lines) {
    if (line.rfind("[23, \"", 0) != 0) continue;
    out.push_back((line.find('"', 6) - 6) / 2);
  }
  return out;
}

TEST(RecordLayer, FortyThousandBytesGoInThreeRecords) {
  const std::string data(40000, 'w');
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "partial writes" : "whole writes");
    const auto lines =
        exchange(TLS1_VERSION, kAes, R"(["client_keys"], ["wait_eof"])", [&](Connection& connection) {
          SSL* s = &connection.s;
          if (partial) s->mode |= 0x1;
          int sent = 0;
          while (sent < 40000) {
            const int n = ssl3_write(s, data.data() + sent, 40000 - sent);
            ASSERT_GT(n, 0);
            if (partial) {
              EXPECT_EQ(n, sent < 32768 ? 16384 : 7232);
            } else {
              EXPECT_EQ(n, 40000);
            }
            sent += n;
          }
        });
    // Each write call starts with one empty record (CBC).
    const std::vector<std::size_t> expected = partial ? std::vector<std::size_t>{0, 16384, 0, 16384, 0, 7232}
                                                      : std::vector<std::size_t>{0, 16384, 16384, 7232};
    EXPECT_EQ(data_lengths(lines), expected);
    EXPECT_EQ(lines.back(), "\"eof\"");
  }
}

TEST(RecordLayer, RecordsAtTheLengthLimitPass) {
  const std::string big(16384, 'b');
  const auto lines = exchange(
      TLS1_VERSION, kAes,
      R"(["client_keys"], )" + kKeysOn + R"(["send", 23, ")" + text_hex(big) +
          R"("], ["send", 23, ""], ["send", 21, "015a"], ["send", 24, "00"], ["send", 23, "21"], ["wait_eof"])",
      [&](Connection& connection) {
        SSL* s = &connection.s;
        ASSERT_TRUE(connection.take_peer_finished());
        std::string got(16384, '\0');
        int at = 0;
        while (at < 16384) {
          const int n = ssl3_read(s, got.data() + at, 16384 - at);
          ASSERT_GT(n, 0);
          at += n;
        }
        EXPECT_EQ(got, big);
        // An empty record, a warning alert and a record of an unknown type are
        // passed over.
        char c = 0;
        EXPECT_EQ(ssl3_read(s, &c, 1), 1);
        EXPECT_EQ(c, '!');
        EXPECT_EQ(s->v3_state->warn_alert, 0x5a);
      });
  EXPECT_EQ(lines, std::vector<std::string>{"\"eof\""});
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

// With read-ahead on a non-blocking channel, the part of a record header that follows the
// read-ahead bytes moves to the front of the buffer; when the read stops short there (some
// bytes came, then none), the retry goes on from the moved bytes and not from what an older
// record left behind at the old place.
TEST(RecordLayer, ReadAheadHeaderSplitAcrossRetriesIsKept) {
  ERR_clear_queue();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK), 0);
  Connection connection(TLS1_VERSION, "NULL-MD5", BIO_socket_new(pair[0], BIO_CLOSE));
  SSL* s = &connection.s;
  s->read_ahead = 1;
  std::vector<unsigned char> older = {23, 3, 1, 0, 20};
  older.resize(25, 0xEE);
  const unsigned char records[] = {23, 3, 1, 0, 2, 'a', 'b', 23, 3, 1, 0, 1, 'c'};
  char got[20] = {};
  ASSERT_EQ(write(pair[1], older.data(), older.size()), 25);
  EXPECT_EQ(ssl3_read(s, got, 20), 20);
  ASSERT_EQ(write(pair[1], records, 8), 8);
  EXPECT_EQ(ssl3_read(s, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "ab");
  ASSERT_EQ(write(pair[1], records + 8, 1), 1);
  EXPECT_EQ(ssl3_read(s, got, 1), -1);
  EXPECT_NE(s->read_channel->flags & BIO_RETRY_READ, 0);
  ASSERT_EQ(write(pair[1], records + 9, 4), 4);
  EXPECT_EQ(ssl3_read(s, got, 1), 1);
  EXPECT_EQ(got[0], 'c');
  close(pair[1]);
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

// Waiting for the peer's closure after ours, a record of type 0 is passed over like any other
// data, and the close notify behind it ends the wait.
TEST(RecordLayer, ClosureWaitPassesOverARecordOfTypeZero) {
  ERR_clear_queue();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Connection connection(TLS1_VERSION, "NULL-MD5", BIO_socket_new(pair[0], BIO_CLOSE));
  SSL* s = &connection.s;
  s->shutdown |= SSL_SENT_SHUTDOWN;
  const unsigned char records[] = {0, 3, 1, 0, 1, 'x', 21, 3, 1, 0, 2, 1, 0};
  ASSERT_EQ(write(pair[1], records, sizeof records), static_cast<ssize_t>(sizeof records));
  EXPECT_EQ(ssl3_read_bytes(s, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(ssl3_read_bytes(s, 0, nullptr, 0, 0), 0);
  EXPECT_NE(s->shutdown & SSL_RECEIVED_SHUTDOWN, 0);
  close(pair[1]);
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

TEST(RecordLayer, KeysAreNeverMadeFromAnEmptyMasterSecret) {
  ERR_clear_queue();
  Connection connection(TLS1_VERSION, "AES128-SHA", nullptr);
  SSL* s = &connection.s;
  ssl3_cleanup_key_block(s);
  s->session->master_key_length = 0;
  EXPECT_FALSE(s->method->enc_method->setup_key_block(s));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), ERR_R_INTERNAL_ERROR);
  EXPECT_FALSE(ssl3_do_change_cipher_spec(s));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), SSL_R_CCS_RECEIVED_EARLY);
}

}  // namespace

namespace {

// Handshake framing: a message split over three records, a hello request between messages
// (dropped, not hashed), two messages in one record, and a message over the caller's limit.
TEST(HandshakeFraming, MessagesAcrossRecordsAndTheSizeLimit) {
  const SuiteCase plain = kSuites[0];
  const auto lines = exchange(
      TLS1_VERSION, plain,
      R"(["client_keys"], ["send", 22, "0b00"], ["send", 22, "0005"], )"
      R"(["send", 22, "0102030405"], ["send", 22, "000000000e0000000c000000"], )"
      R"(["send", 22, "0d000065"], ["wait_eof"])",
      [&](Connection& connection) {
        SSL* s = &connection.s;
        s->handshake_buffer = BUF_MEM_new();
        ASSERT_TRUE(BUF_MEM_grow(s->handshake_buffer, 16));
        ssl3_init_finish_hash(s);
        s->in_handshake = 1;
        int ok = 0;
        s->state = 0x1100;
        EXPECT_EQ(ssl3_get_message(s, 0x1100, 0x1101, 11, 100, &ok), 5);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s->handshake_message), 5),
                  std::string("\x01\x02\x03\x04\x05", 5));
        for (const int type : {14, 12}) {
          s->state = 0x1110;
          s->handshake_length = 0;
          EXPECT_EQ(ssl3_get_message(s, 0x1110, 0x1111, type, 100, &ok), 0);
          EXPECT_EQ(ok, 1);
        }
        // The running hashes saw the three messages, not the hello request.
        unsigned char ours[16];
        unsigned char expected[16];
        ASSERT_EQ(kv::ssl::running_digest(&s->v3_state->finish_md5, ours), 16);
        const unsigned char messages[] = {0x0b, 0, 0, 5, 1, 2, 3, 4, 5, 0x0e, 0, 0, 0, 0x0c, 0, 0, 0};
        unsigned int n = 0;
        ASSERT_TRUE(EVP_Digest(messages, sizeof messages, expected, &n, EVP_md5(), nullptr));
        EXPECT_EQ(ssl_test::hex({ours, ours + 16}), ssl_test::hex({expected, expected + 16}));
        s->state = 0x1120;
        s->handshake_length = 0;
        EXPECT_EQ(ssl3_get_message(s, 0x1120, 0x1121, 13, 100, &ok), -1);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest_error()), SSL_R_EXCESSIVE_MESSAGE_SIZE);
        BUF_MEM_destroy(s->handshake_buffer);
        s->handshake_buffer = nullptr;
      });
  // The illegal-parameter alert, MAC'd under NULL-MD5.
  EXPECT_EQ(lines, (std::vector<std::string>{R"([21, "022f", "0301"])", "\"eof\""}));
}

}  // namespace
