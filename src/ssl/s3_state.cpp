// The SSL 3.0/TLS per-connection state: made, reset for a new handshake, released.
#include <cstring>
#include <initializer_list>

#include "crypto/dh/dh.h"
#include "crypto/err/err.h"
#include "crypto/x509/x509.h"
#include "ssl/s3_record.h"

namespace {

// The key block, the CA names, the temporary keys, the running hashes and the MAC states:
// everything of the state that holds memory or secrets, besides the two buffers.
void release_contents(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  ssl3_cleanup_key_block(s);
  Stack<X509_NAME>::pop_free(s3->handshake.ca_names, X509_NAME_free);
  s3->handshake.ca_names = nullptr;
  DH_free(s3->handshake.dh);
  s3->handshake.dh = nullptr;
  // The client keeps the server's EC key in the session, never in handshake.ecdh.
  EVP_MD_CTX_cleanup(&s3->finish_md5);
  EVP_MD_CTX_cleanup(&s3->finish_sha1);
  kv::ssl::record_mac_clear(&s3->read_mac);
  kv::ssl::record_mac_clear(&s3->write_mac);
}

}  // namespace

void ssl3_cleanup_key_block(SSL* s) {
  SSL3_HANDSHAKE_STATE& h = s->v3_state->handshake;
  if (h.key_block != nullptr) {
    CRYPTO_wipe(h.key_block, static_cast<std::size_t>(h.key_block_length));
    CRYPTO_free(h.key_block);
    h.key_block = nullptr;
  }
  h.key_block_length = 0;
}

int ssl3_new_state(SSL* s) {
  auto* s3 = KV_ALLOC_RECORD(SSL3_CONN_STATE);
  if (s3 == nullptr) return 0;
  std::memset(s3, 0, sizeof *s3);
  EVP_MD_CTX_init(&s3->finish_md5);
  EVP_MD_CTX_init(&s3->finish_sha1);
  kv::ssl::record_mac_init(&s3->read_mac);
  kv::ssl::record_mac_init(&s3->write_mac);
  s->v3_state = s3;
  s->method->clear_state(s);
  return 1;
}

int tls1_new_state(SSL* s) { return ssl3_new_state(s); }

void ssl3_clear_state(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3 == nullptr) return;
  release_contents(s);
  const SSL3_BUFFER read_buffer = s3->read_buffer;
  const SSL3_BUFFER write_buffer = s3->write_buffer;
  CRYPTO_wipe(s3, sizeof *s3);
  std::memset(s3, 0, sizeof *s3);
  EVP_MD_CTX_init(&s3->finish_md5);
  EVP_MD_CTX_init(&s3->finish_sha1);
  kv::ssl::record_mac_init(&s3->read_mac);
  kv::ssl::record_mac_init(&s3->write_mac);
  s3->read_buffer = {.buffer = read_buffer.buffer, .length = read_buffer.length, .offset = 0, .left = 0};
  s3->write_buffer = {.buffer = write_buffer.buffer, .length = write_buffer.length, .offset = 0, .left = 0};
  ssl_free_write_buffer(s);
  s->packet_length = 0;
  s->version = SSL3_VERSION;
}

void tls1_clear_state(SSL* s) {
  ssl3_clear_state(s);
  s->version = TLS1_VERSION;
}

void ssl3_free_state(SSL* s) {
  SSL3_CONN_STATE* s3 = s == nullptr ? nullptr : s->v3_state;
  if (s3 == nullptr) return;
  release_contents(s);
  for (SSL3_BUFFER* b : {&s3->read_buffer, &s3->write_buffer}) {
    if (b->buffer != nullptr) {
      CRYPTO_wipe(b->buffer, static_cast<std::size_t>(b->length));
      CRYPTO_free(b->buffer);
    }
  }
  CRYPTO_wipe(s3, sizeof *s3);
  CRYPTO_free(s3);
  s->v3_state = nullptr;
}
