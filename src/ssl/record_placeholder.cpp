// Stand-ins for the SSL 3.0/TLS record layer and record protection until those files land:
// the per-version state is made, reset and released, and every data operation fails
// cleanly with "called a function you should not call". The record layer's files replace
// this one whole; delete it when they define these names.
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "ssl/ssl_local.h"

namespace {

// This stub and those below take the parameters of the SSL_CRYPTO_METHOD entries and ignore all
// but the connection, so both tables can be filled without null pointers and a call through a
// table ends in ssl_undefined_function.
int undefined_direction(SSL* s, int) { return ssl_undefined_function(s); }
int undefined_mac(SSL* s, unsigned char*, int) { return ssl_undefined_function(s); }
int undefined_master(SSL* s, unsigned char*, const unsigned char*, int) { return ssl_undefined_function(s); }
int undefined_finish(SSL* s, EVP_MD_CTX*, EVP_MD_CTX*, const char*, int, unsigned char*) {
  return ssl_undefined_function(s);
}
int undefined_verify_mac(SSL* s, EVP_MD_CTX*, unsigned char*) { return ssl_undefined_function(s); }
int no_alert(int) { return -1; }

// Leaves key_block pointing at freed memory, so a caller must overwrite the whole state
// afterwards, as ssl3_clear_state and ssl3_free_state do.
void release_temporaries(SSL3_CONN_STATE* state) {
  if (state->handshake.key_block != nullptr) {
    // The wipe needs key_block_length to match the allocation and has to come before the free.
    CRYPTO_wipe(state->handshake.key_block, static_cast<std::size_t>(state->handshake.key_block_length));
    CRYPTO_free(state->handshake.key_block);
  }
  EVP_MD_CTX_cleanup(&state->finish_md5);
  EVP_MD_CTX_cleanup(&state->finish_sha1);
}

}  // namespace

// The 36 bytes are an MD5 digest (16) followed by a SHA-1 digest (20); label lengths leave out the
// terminating zero.
const SSL_CRYPTO_METHOD kSsl3CryptoMethod = {
    .encrypt_record = undefined_direction,
    .record_mac = undefined_mac,
    .setup_key_block = ssl_undefined_function,
    .generate_master_secret = undefined_master,
    .change_cipher_state = undefined_direction,
    .final_finish_mac = undefined_finish,
    .finish_mac_length = 36,
    .cert_verify_mac = undefined_verify_mac,
    .client_label = "CLNT",
    .client_label_length = 4,
    .server_label = "SRVR",
    .server_label_length = 4,
    .alert_map = no_alert,
};

const SSL_CRYPTO_METHOD kTls1CryptoMethod = {
    .encrypt_record = undefined_direction,
    .record_mac = undefined_mac,
    .setup_key_block = ssl_undefined_function,
    .generate_master_secret = undefined_master,
    .change_cipher_state = undefined_direction,
    .final_finish_mac = undefined_finish,
    .finish_mac_length = 12,
    .cert_verify_mac = undefined_verify_mac,
    .client_label = "client finished",
    .client_label_length = 15,
    .server_label = "server finished",
    .server_label_length = 15,
    .alert_map = no_alert,
};

int ssl3_new_state(SSL* s) {
  auto* state = KV_ALLOC_RECORD(SSL3_CONN_STATE);
  if (state == nullptr) return 0;
  *state = SSL3_CONN_STATE{};
  // The contexts must be initialised before clear_state runs, because ssl3_clear_state starts by
  // cleaning them up.
  EVP_MD_CTX_init(&state->finish_md5);
  EVP_MD_CTX_init(&state->finish_sha1);
  s->v3_state = state;
  // The clear reads s->v3_state, so the state is attached first. Going through the method table
  // lets tls1_new_state share this function.
  s->method->clear_state(s);
  return 1;
}

void ssl3_clear_state(SSL* s) {
  SSL3_CONN_STATE* state = s->v3_state;
  release_temporaries(state);
  // The buffers outlive the reset: pointer and length are saved before the state is zeroed, or the
  // allocations would be lost, and the other two fields restart at zero.
  const SSL3_BUFFER read_buffer = state->read_buffer;
  const SSL3_BUFFER write_buffer = state->write_buffer;
  *state = SSL3_CONN_STATE{};
  state->read_buffer = SSL3_BUFFER{read_buffer.buffer, read_buffer.length, 0, 0};
  state->write_buffer = SSL3_BUFFER{write_buffer.buffer, write_buffer.length, 0, 0};
  // Comes after the restore, since until then the state holds no pointer to the write buffer.
  ssl_free_write_buffer(s);
  s->packet_length = 0;
  s->version = SSL3_VERSION;
}

void ssl3_free_state(SSL* s) {
  SSL3_CONN_STATE* state = s->v3_state;
  if (state == nullptr) return;
  release_temporaries(state);
  CRYPTO_free(state->read_buffer.buffer);
  CRYPTO_free(state->write_buffer.buffer);
  // The wipe destroys the buffer pointers, so the buffers are freed first.
  CRYPTO_wipe(state, sizeof *state);
  CRYPTO_free(state);
  // With the pointer null, a second call returns at once.
  s->v3_state = nullptr;
}

int tls1_new_state(SSL* s) { return ssl3_new_state(s); }

void tls1_clear_state(SSL* s) {
  ssl3_clear_state(s);
  // Must follow ssl3_clear_state, which sets SSL3_VERSION.
  s->version = TLS1_VERSION;
}

// Subtracting one turns a 0 from ssl_undefined_function into -1, so that the result reads as a
// failure and not as zero bytes.
int ssl3_read(SSL* s, void*, int) { return ssl_undefined_function(s) - 1; }
int ssl3_peek(SSL* s, void*, int) { return ssl_undefined_function(s) - 1; }
int ssl3_write(SSL* s, const void*, int) { return ssl_undefined_function(s) - 1; }
int ssl3_shutdown(SSL* s) { return ssl_undefined_function(s) - 1; }
int ssl3_renegotiate(SSL* s) { return ssl_undefined_function(s); }
int ssl3_renegotiate_check(SSL*) { return 0; }
long ssl3_get_message(SSL* s, int, int, int, long, int* ok) {
  *ok = 0;
  return ssl_undefined_function(s) - 1;
}
int ssl3_read_bytes(SSL* s, int, unsigned char*, int, int) { return ssl_undefined_function(s) - 1; }
int ssl3_write_bytes(SSL* s, int, const void*, int) { return ssl_undefined_function(s) - 1; }
int ssl3_dispatch_alert(SSL* s) { return ssl_undefined_function(s) - 1; }
int ssl3_pending(const SSL*) { return 0; }
void ssl3_queue_alert(SSL*, int, int) {}
