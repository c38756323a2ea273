// Reading one record: its header checks, the fragment, and its decryption and checks.
#include "crypto/err/err.h"
#include "ssl/s3_record.h"

namespace {

constexpr unsigned long kOpBigBuffer = 0x00000020;

[[nodiscard]] int fail(SSL* s, int reason, int alert) {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_GET_RECORD, reason);
  if (alert >= 0) ssl3_queue_alert(s, SSL3_AL_FATAL, alert);
  return -1;
}

}  // namespace

int ssl3_get_record(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  SSL3_READ_RECORD& rr = s3->read_record;
  const unsigned int extra = (s->options & kOpBigBuffer) != 0 ? SSL3_RT_MAX_EXTRA : 0;
  if (s3->read_buffer.length != SSL3_RT_MAX_PACKET_SIZE + static_cast<int>(extra)) {
    // The big-buffer option was changed after the buffers were made.
    return fail(s, ERR_R_INTERNAL_ERROR, -1);
  }
  for (;;) {
    if (s->read_state != SSL_RS_BODY || s->packet_length < SSL3_RT_HEADER_LENGTH) {
      const int n = ssl3_read_n(s, SSL3_RT_HEADER_LENGTH, s3->read_buffer.length, 0);
      if (n <= 0) return n;
      s->read_state = SSL_RS_BODY;
      const unsigned char* p = s->packet;
      rr.type = p[0];
      const int version = (p[1] << 8) | p[2];
      rr.length = (static_cast<unsigned int>(p[3]) << 8) | p[4];
      // A major version other than 3 is not an SSL 3.0/TLS record at all: no alert in a
      // protocol the peer may not speak.
      if (p[1] != SSL3_VERSION_MAJOR) return fail(s, SSL_R_WRONG_VERSION_NUMBER, -1);
      if (version != s->version) {
        // The alert goes out in the peer's version.
        s->version = version;
        return fail(s, SSL_R_WRONG_VERSION_NUMBER, SSL_AD_PROTOCOL_VERSION);
      }
      if (rr.length > SSL3_RT_MAX_ENCRYPTED_LENGTH + extra) {
        return fail(s, SSL_R_PACKET_LENGTH_TOO_LONG, SSL_AD_RECORD_OVERFLOW);
      }
    }
    if (rr.length > s->packet_length - SSL3_RT_HEADER_LENGTH) {
      const int n = ssl3_read_n(s, static_cast<int>(rr.length), static_cast<int>(rr.length), 1);
      if (n <= 0) return n;
    }
    s->read_state = SSL_RS_HEADER;
    rr.input = s->packet + SSL3_RT_HEADER_LENGTH;
    rr.data = rr.input;
    // Decryption checks the padding and the MAC in one pass (see the record-protection
    // method): 0 is a public length fault, already reported and alerted; -1 stands for
    // bad padding and a bad MAC alike, so that the two cannot be told apart.
    const int decrypted = s->method->enc_method->encrypt_record(s, 0);
    if (decrypted == 0) return -1;
    if (decrypted < 0) return fail(s, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, SSL_AD_BAD_RECORD_MAC);
    if (rr.length > SSL3_RT_MAX_PLAIN_LENGTH + extra) {
      return fail(s, SSL_R_DATA_LENGTH_TOO_LONG, SSL_AD_RECORD_OVERFLOW);
    }
    rr.offset = 0;
    s->packet_length = 0;
    if (rr.length != 0) return 1;
    // An empty record carries nothing: skipped, but not without end.
    if (++s3->idle_records > kSsl3MaxIdleRecords)
      return fail(s, SSL_R_UNEXPECTED_RECORD, SSL_AD_UNEXPECTED_MESSAGE);
  }
}
