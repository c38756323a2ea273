// Connections: made from a context, whose settings they copy; reset for a new handshake;
// released with their channels, state and references.
#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"

// Releases the ciphers of both directions. Each pointer is set to null after its release, so
// SSL_clear and SSL_free can both call this on the same connection.
void ssl_clear_cipher_state(SSL* s) {
  if (s->read_cipher_ctx != nullptr) {
    EVP_CIPHER_CTX_cleanup(s->read_cipher_ctx);
    EVP_CIPHER_CTX_free(s->read_cipher_ctx);
    s->read_cipher_ctx = nullptr;
  }
  if (s->write_cipher_ctx != nullptr) {
    EVP_CIPHER_CTX_cleanup(s->write_cipher_ctx);
    EVP_CIPHER_CTX_free(s->write_cipher_ctx);
    s->write_cipher_ctx = nullptr;
  }
  // The library makes no compression contexts; the fields only ever hold null.
  s->read_expand = nullptr;
  s->write_compress = nullptr;
}

namespace {

// Releases what SSL_new acquired before a failure, and the record.
SSL* fail_new(SSL* s) {
  // Serves failures up to new_state, when the record may be only partly filled; the releases rely
  // on unset members being null.
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL_NEW, ERR_R_MALLOC_FAILURE);
  ssl_cert_release(s->cert);
  X509_VERIFY_SETTINGS_free(s->verify_param);
  // The method is assigned just before its state is made, so it may be called only when one of the
  // states exists.
  if (s->v3_state != nullptr || s->v2_state != nullptr) s->method->free_state(s);
  // Gives back the reference taken by SSL_new. Before that point s->ctx is unset, and the caller's
  // context is left alone.
  SSL_CTX_free(s->ctx);
  CRYPTO_free(s);
  return nullptr;
}

}  // namespace

// Builds a connection in a fixed order: settings copied from the context, a reference to it, the
// method's state, and then a reset through SSL_clear, which needs both method and context in
// place.
extern "C" KESTRAV_API SSL* SSL_new(SSL_CTX* ctx) {
  if (ctx == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_NEW, SSL_R_NULL_SSL_CTX);
    return nullptr;
  }
  if (ctx->method == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_NEW, SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION);
    return nullptr;
  }
  SSL* s = KV_ALLOC_RECORD(SSL);
  if (s == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *s = SSL{};
  s->options = ctx->options;
  s->mode = ctx->mode;
  s->max_cert_list = ctx->max_cert_list;
  if (ctx->cert != nullptr) {
    // The connection gets its own set, so later changes to its certificates do not alter the
    // context's.
    s->cert = ssl_cert_dup(ctx->cert);
    if (s->cert == nullptr) return fail_new(s);
  }
  s->read_ahead = ctx->read_ahead;
  s->message_callback = ctx->message_callback;
  s->message_callback_arg = ctx->message_callback_arg;
  s->verify_mode = ctx->verify_mode;
  // The length bounds the copy into the fixed-size sid_ctx array below.
  KV_ASSERT(ctx->sid_ctx_length >= 0 && ctx->sid_ctx_length <= SSL_MAX_SID_CTX_LENGTH);
  s->sid_ctx_length = ctx->sid_ctx_length;
  for (int i = 0; i < ctx->sid_ctx_length; ++i) s->sid_ctx[i] = ctx->sid_ctx[i];
  s->verify_callback = ctx->default_verify_callback;
  s->generate_session_id = ctx->generate_session_id;
  s->verify_param = X509_VERIFY_SETTINGS_new();
  if (s->verify_param == nullptr) return fail_new(s);
  if (!X509_VERIFY_SETTINGS_inherit(s->verify_param, ctx->verify_param)) return fail_new(s);
  s->quiet_shutdown = ctx->quiet_shutdown;
  // The connection keeps its context alive, even after the host has released its own reference.
  KV_ADD_LOCKED(&ctx->references, 1, CRYPTO_LOCK_SSL_CTX);
  s->ctx = ctx;
  s->verify_result = 0;
  s->method = ctx->method;
  // new_state is reached through s->method and receives s, so the method must be set first.
  if (!s->method->new_state(s)) return fail_new(s);
  s->references = 1;
  s->is_server = ssl_method_is_server(ctx->method) ? 1 : 0;
  if (!SSL_clear(s)) {
    // The reset has queued its own error.
    ssl_cert_release(s->cert);
    X509_VERIFY_SETTINGS_free(s->verify_param);
    s->method->free_state(s);
    SSL_CTX_free(s->ctx);
    CRYPTO_free(s);
    return nullptr;
  }
  if (!CRYPTO_init_ex_data(CRYPTO_EX_CLASS_SSL, s, &s->ex_data)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_NEW, ERR_R_MALLOC_FAILURE);
    // From here the record is complete and has a count of 1, so the ordinary release can take it
    // apart.
    SSL_free(s);
    return nullptr;
  }
  return s;
}

extern "C" KESTRAV_API void SSL_free(SSL* s) {
  if (s == nullptr) return;
  // Other holders remain, so only the count changes.
  if (KV_ADD_LOCKED(&s->references, -1, CRYPTO_LOCK_SSL) > 0) return;
  X509_VERIFY_SETTINGS_free(s->verify_param);
  // Done while the channels and session are still attached to s.
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_SSL, s, &s->ex_data);
  // Must come before the channels are freed. With one socket channel for both directions, a buffer
  // in front makes write_channel differ from read_channel; the comparison below would then miss
  // that they share it, and it would be freed twice.
  ssl_free_write_buffer(s);
  if (s->read_channel != nullptr) BIO_chain_free(s->read_channel);
  if (s->write_channel != nullptr && s->write_channel != s->read_channel) BIO_chain_free(s->write_channel);
  BUF_MEM_destroy(s->handshake_buffer);
  ssl_cipher_list_free(s->cipher_list);
  ssl_cipher_list_free(s->cipher_list_by_id);
  if (s->session != nullptr) {
    // Needs the session still attached, so it runs before the connection's reference is given up.
    ssl_drop_unsafe_session(s);
    ssl_session_release(s->session);
  }
  ssl_clear_cipher_state(s);
  ssl_cert_release(s->cert);
  SSL_CTX_free(s->ctx);
  Stack<X509_NAME>::pop_free(s->client_ca_names, X509_NAME_free);
  if (s->method != nullptr) s->method->free_state(s);
  // The record is wiped before its memory goes back to the allocator, so no connection data
  // lingers there.
  CRYPTO_wipe(s, sizeof *s);
  CRYPTO_free(s);
}

// Readies the connection for another handshake, keeping its channels, certificates and settings.
// The session stays too, unless it is judged unsafe to resume.
extern "C" KESTRAV_API int SSL_clear(SSL* s) {
  if (s == nullptr || s->method == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CLEAR, SSL_R_NO_METHOD_SPECIFIED);
    return 0;
  }
  if (ssl_drop_unsafe_session(s)) {
    ssl_session_release(s->session);
    s->session = nullptr;
  }
  s->error = 0;
  s->session_reused = 0;
  s->shutdown = 0;
  // A reset during a requested new session is refused; error, session_reused and shutdown have
  // been zeroed by then.
  if (s->new_session) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CLEAR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  s->type = 0;
  // The role is kept across the reset: a server waits to accept, a client to connect.
  s->state = SSL_ST_BEFORE | (s->is_server ? SSL_ST_ACCEPT : SSL_ST_CONNECT);
  s->version = s->method->version;
  s->client_version = s->version;
  s->io_wait = SSL_NOTHING;
  s->read_state = SSL_RS_HEADER;
  BUF_MEM_destroy(s->handshake_buffer);
  // Cleared so that SSL_free does not destroy the same buffer again.
  s->handshake_buffer = nullptr;
  ssl_clear_cipher_state(s);
  // A version-flexible connection that settled on one version returns to the context's
  // method, unless it keeps a session to resume (which is bound to that version).
  if (s->in_handshake == 0 && s->session == nullptr && s->method != s->ctx->method) {
    // The state belongs to the old method, so that method must free it before s->method changes.
    s->method->free_state(s);
    s->method = s->ctx->method;
    if (!s->method->new_state(s)) return 0;
  } else {
    // The method stays, so its state is kept and only emptied. SSL_new takes this path, since its
    // method is the context's.
    s->method->clear_state(s);
  }
  return 1;
}

// A list set on the connection wins over the context's. The result is borrowed: its owner frees
// it.
SSL_CIPHER_STACK* ssl_get_ciphers(const SSL* s) {
  if (s == nullptr) return nullptr;
  if (s->cipher_list != nullptr) return s->cipher_list;
  return s->ctx != nullptr ? s->ctx->cipher_list : nullptr;
}

// The fallback is decided separately from ssl_get_ciphers, by this list's own pointer.
SSL_CIPHER_STACK* ssl_get_ciphers_by_id(const SSL* s) {
  if (s == nullptr) return nullptr;
  if (s->cipher_list_by_id != nullptr) return s->cipher_list_by_id;
  return s->ctx != nullptr ? s->ctx->cipher_list_by_id : nullptr;
}
