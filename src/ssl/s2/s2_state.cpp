// The SSL 2.0 per-connection state: made with its two record buffers, reset for a new
// handshake, released; and the way in from the version-flexible hello.
#include <cstring>

#include "crypto/err/err.h"
#include "ssl/s2/s2_local.h"

int ssl2_new_state(SSL* s) {
  auto* s2 = KV_ALLOC_RECORD(SSL2_CONN_STATE);
  if (s2 == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_NEW_STATE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  std::memset(s2, 0, sizeof *s2);
  s2->read_buffer = static_cast<unsigned char*>(KV_ALLOC(SSL2_READ_BUFFER_SIZE));
  s2->write_buffer = static_cast<unsigned char*>(KV_ALLOC(SSL2_WRITE_BUFFER_SIZE));
  if (s2->read_buffer == nullptr || s2->write_buffer == nullptr) {
    CRYPTO_free(s2->read_buffer);
    CRYPTO_free(s2->write_buffer);
    CRYPTO_free(s2);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_NEW_STATE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  s->v2_state = s2;
  ssl2_clear_state(s);
  return 1;
}

void ssl2_clear_state(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s2 == nullptr) return;
  // The wipe below covers the whole struct, so the buffer pointers are carried across it;
  // otherwise both buffers would leak.
  unsigned char* const read_buffer = s2->read_buffer;
  unsigned char* const write_buffer = s2->write_buffer;
  // The key material and the keys of the last handshake go with the rest.
  CRYPTO_wipe(s2, sizeof *s2);
  std::memset(s2, 0, sizeof *s2);
  s2->read_buffer = read_buffer;
  s2->write_buffer = write_buffer;
  s2->clear_text = 1;
  s->packet = s2->read_buffer;
  s->version = SSL2_VERSION;
  s->packet_length = 0;
}

// Accepts a null connection or one without SSL 2.0 state; clearing v2_state at the end makes a
// second call do nothing.
void ssl2_free_state(SSL* s) {
  SSL2_CONN_STATE* s2 = s == nullptr ? nullptr : s->v2_state;
  if (s2 == nullptr) return;
  // Both buffers held plaintext.
  if (s2->read_buffer != nullptr) CRYPTO_wipe(s2->read_buffer, SSL2_READ_BUFFER_SIZE);
  if (s2->write_buffer != nullptr) CRYPTO_wipe(s2->write_buffer, SSL2_WRITE_BUFFER_SIZE);
  CRYPTO_free(s2->read_buffer);
  CRYPTO_free(s2->write_buffer);
  CRYPTO_wipe(s2, sizeof *s2);
  CRYPTO_free(s2);
  s->v2_state = nullptr;
}

// Reports 0 while a handshake is under way, even if record data is buffered.
int ssl2_pending(const SSL* s) {
  if ((s->state & SSL_ST_INIT) != 0 || s->v2_state == nullptr) return 0;
  return s->v2_state->read_data_length;
}

int ssl2_enter_from_flexible(SSL* s, const unsigned char* read, int read_length,
                             const unsigned char* challenge, int challenge_length, int rollback) {
  // Checked before anything changes, so a refused call leaves the connection as it was.
  if (read_length < 0 || read_length > SSL2_READ_BUFFER_SIZE || challenge_length < SSL2_CHALLENGE_LENGTH ||
      challenge_length > SSL2_MAX_CHALLENGE_LENGTH || (read_length > 0 && read == nullptr) ||
      challenge == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_NEW_STATE, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // Either branch ends in ssl2_clear_state, so the fields below must be set after it.
  if (s->v2_state == nullptr) {
    if (!ssl2_new_state(s)) return 0;
  } else {
    ssl2_clear_state(s);
  }
  SSL2_CONN_STATE* s2 = s->v2_state;
  s2->challenge_length = challenge_length;
  std::memcpy(s2->challenge, challenge, static_cast<std::size_t>(challenge_length));
  s2->rollback = rollback != 0 ? 1 : 0;
  if (read_length > 0) std::memcpy(s2->read_buffer, read, static_cast<std::size_t>(read_length));
  // With the flexible client's 7 bytes, read_left and packet_length are both 7 and read_offset is
  // 0.
  s2->read_left = read_length;
  s2->read_offset = 0;
  s->packet = s2->read_buffer;
  s->packet_length = static_cast<unsigned int>(read_length);
  s2->write_sequence = 1;
  s->read_state = SSL_RS_HEADER;
  s->state = SSL2_ST_GET_SERVER_HELLO_A;
  // ssl23_get_server_hello takes its next handshake step from this table.
  s->method = ssl2_client_method_table();
  s->version = SSL2_VERSION;
  return 1;
}
