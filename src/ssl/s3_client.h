// What the files of the SSL 3.0/TLS client handshake offer each other: the state numbers,
// the steps of the state machine, and a bounds-checked reader over a received message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/s3_record.h"

// The client's handshake states (`state`); the record layer reads some of them.
constexpr int SSL3_ST_CW_CLNT_HELLO_A = 0x1110;
constexpr int SSL3_ST_CW_CLNT_HELLO_B = 0x1111;
constexpr int SSL3_ST_CR_SRVR_HELLO_A = 0x1120;
constexpr int SSL3_ST_CR_SRVR_HELLO_B = 0x1121;
constexpr int SSL3_ST_CR_CERT_A = 0x1130;
constexpr int SSL3_ST_CR_CERT_B = 0x1131;
constexpr int SSL3_ST_CR_KEY_EXCH_A = 0x1140;
constexpr int SSL3_ST_CR_KEY_EXCH_B = 0x1141;
constexpr int SSL3_ST_CR_CERT_REQ_A = 0x1150;
constexpr int SSL3_ST_CR_CERT_REQ_B = 0x1151;
constexpr int SSL3_ST_CR_SRVR_DONE_A = 0x1160;
constexpr int SSL3_ST_CR_SRVR_DONE_B = 0x1161;
constexpr int SSL3_ST_CW_CERT_A = 0x1170;
constexpr int SSL3_ST_CW_CERT_B = 0x1171;
constexpr int SSL3_ST_CW_CERT_C = 0x1172;
constexpr int SSL3_ST_CW_CERT_D = 0x1173;
constexpr int SSL3_ST_CW_KEY_EXCH_A = 0x1180;
constexpr int SSL3_ST_CW_KEY_EXCH_B = 0x1181;
constexpr int SSL3_ST_CW_CERT_VRFY_A = 0x1190;
constexpr int SSL3_ST_CW_CERT_VRFY_B = 0x1191;
constexpr int SSL3_ST_CW_CHANGE_A = 0x11A0;
constexpr int SSL3_ST_CW_CHANGE_B = 0x11A1;
constexpr int SSL3_ST_CW_FINISHED_A = 0x11B0;
constexpr int SSL3_ST_CW_FINISHED_B = 0x11B1;
constexpr int SSL3_ST_CW_FLUSH = 0x1100;
constexpr int SSL3_ST_CR_FINISHED_A = 0x11D0;
constexpr int SSL3_ST_CR_FINISHED_B = 0x11D1;

// Handshake message types.
constexpr int SSL3_MT_HELLO_REQUEST = 0;
constexpr int SSL3_MT_CLIENT_HELLO = 1;
constexpr int SSL3_MT_SERVER_HELLO = 2;
constexpr int SSL3_MT_CERTIFICATE = 11;
constexpr int SSL3_MT_SERVER_KEY_EXCHANGE = 12;
constexpr int SSL3_MT_CERTIFICATE_REQUEST = 13;
constexpr int SSL3_MT_SERVER_DONE = 14;
constexpr int SSL3_MT_CERTIFICATE_VERIFY = 15;
constexpr int SSL3_MT_CLIENT_KEY_EXCHANGE = 16;
constexpr int SSL3_MT_FINISHED = 20;

// Where the state-change hook is called from.
constexpr int SSL_CB_LOOP = 0x01;
constexpr int SSL_CB_EXIT = 0x02;
constexpr int SSL_CB_HANDSHAKE_START = 0x10;
constexpr int SSL_CB_HANDSHAKE_DONE = 0x20;
constexpr int SSL_CB_CONNECT_LOOP = SSL_ST_CONNECT | SSL_CB_LOOP;  // 0x1001
constexpr int SSL_CB_CONNECT_EXIT = SSL_ST_CONNECT | SSL_CB_EXIT;  // 0x1002

// The handshake driver: the connect entry of the SSL 3.0 and TLS 1.0 tables. 1 when the
// handshake completed, <= 0 otherwise (SSL_get_error tells a retry from a failure).
int ssl3_connect(SSL* s);

// The steps, each resumable in its own states: 1 done, <= 0 stop (retry or failure, the
// error and alert already given).
int ssl3_client_hello(SSL* s);
int ssl3_get_server_hello(SSL* s);
int ssl3_get_server_certificate(SSL* s);
int ssl3_get_key_exchange(SSL* s);
int ssl3_get_certificate_request(SSL* s);
int ssl3_get_server_done(SSL* s);
int ssl3_send_client_certificate(SSL* s);
int ssl3_send_client_key_exchange(SSL* s);
int ssl3_send_client_verify(SSL* s);
// The server's certificate against the suite, after the key exchange: 1, or 0 after the
// error and a handshake-failure alert.
[[nodiscard]] int ssl3_check_cert_and_algorithm(SSL* s);

// Elliptic curves: the curve of a wire id (1 to 25; 0 for an unknown id); the server's
// curve and point of its key exchange, read into sc->peer_tmp_ec (1, or -1 after the error
// and alert); the client's ECDH key exchange (the body's length, written after the 4-byte
// header, or -1); and the EC certificate's fitness for the suite.
int ssl3_curve_nid(unsigned int id);
namespace kv::ssl {
class MessageReader;
}
int ssl3_get_ecdh_params(SSL* s, kv::ssl::MessageReader* r, SSL_SESS_CERT* sc);
int ssl3_ecdh_exchange(SSL* s, SSL_SESS_CERT* sc);
[[nodiscard]] bool ssl3_check_ec_cert(X509* certificate, EVP_PKEY* key, const SSL_CIPHER* suite);

// The largest key of an export-grade certificate, and the temporary-key limits of export
// suites: 512 bits for the 40-bit suites, 1024 for the others.
constexpr int kSslExportKeyBits = 512;
[[nodiscard]] int ssl3_export_key_limit(const SSL_CIPHER& suite);

// The client random: the time in seconds, big-endian, then 28 pseudo-random bytes. They are
// public, so an unseeded pool still serves; a generator without the operation fails, with
// ERR_R_INTERNAL_ERROR pushed under `function`.
[[nodiscard]] bool ssl3_fill_client_random(unsigned char* random, int function);

// Fails a handshake step: pushes the reason under the function, sends a fatal alert
// (alert < 0: none) and returns -1.
int ssl3_step_fail(SSL* s, int function, int reason, int alert);

namespace kv::ssl {

// Reads the fields of a received message front to back; every read checks the bytes that
// remain first and leaves the cursor where it was when they are too few.
class MessageReader {
 public:
  MessageReader(const unsigned char* data, std::size_t length) : at_(data), left_(length) {}

  std::size_t left() const { return left_; }
  const unsigned char* at() const { return at_; }

  [[nodiscard]] bool u8(unsigned int* value) { return number(1, value); }
  [[nodiscard]] bool u16(unsigned int* value) { return number(2, value); }
  [[nodiscard]] bool u24(unsigned int* value) { return number(3, value); }
  // n bytes, pointed at.
  [[nodiscard]] bool bytes(std::size_t n, const unsigned char** out) {
    if (n > left_) return false;
    *out = at_;
    at_ += n;
    left_ -= n;
    return true;
  }
  // A vector whose length takes length_bytes (1, 2 or 3) bytes; the cursor is left
  // untouched when the length or its bytes are missing.
  [[nodiscard]] bool vector(int length_bytes, const unsigned char** out, std::size_t* length) {
    const unsigned char* start = at_;
    const std::size_t before = left_;
    unsigned int n = 0;
    if (!number(length_bytes, &n) || !bytes(n, out)) {
      at_ = start;
      left_ = before;
      return false;
    }
    *length = n;
    return true;
  }

 private:
  [[nodiscard]] bool number(int size, unsigned int* value) {
    if (static_cast<std::size_t>(size) > left_) return false;
    unsigned int v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | at_[i];
    at_ += size;
    left_ -= static_cast<std::size_t>(size);
    *value = v;
    return true;
  }

  const unsigned char* at_;
  std::size_t left_;
};

}  // namespace kv::ssl
