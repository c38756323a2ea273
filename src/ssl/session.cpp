// Sessions: the negotiated state that outlives a handshake, shared by reference count
// between the connection and the context's cache.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/x509/x509.h"
#include "platform/platform.h"
#include "ssl/ssl_local.h"

// Makes sessions, attaches fresh ones to connections and frees them when the last reference goes.
// SSL_SESSION_new hands its caller the first reference, which ssl_new_client_session passes on to
// the connection. The clock here stamps each new session, and the cache's flush later compares
// time plus timeout with its own cutoff.
long ssl_time_now() { return static_cast<long>(platform::current_time()); }

SSL_SESSION* SSL_SESSION_new() {
  SSL_SESSION* session = KV_ALLOC_RECORD(SSL_SESSION);
  if (session == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SESSION_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *session = SSL_SESSION{};
  session->verify_result = 1;  // not verified
  session->references = 1;
  session->timeout = 60 * 5 + 4;
  session->time = ssl_time_now();
  if (!CRYPTO_init_ex_data(CRYPTO_EX_CLASS_SSL_SESSION, session, &session->ex_data)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SESSION_NEW, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(session);
    return nullptr;
  }
  return session;
}

void ssl_session_release(SSL_SESSION* session) {
  if (session == nullptr) return;
  // With the cache and a connection both holding it, the count goes from 2 to 1 and the session
  // stays; the next release reaches 0 and frees it.
  if (KV_ADD_LOCKED(&session->references, -1, CRYPTO_LOCK_SSL_SESSION) > 0) return;
  // These releases read pointers stored in the session, so they must come before the wipe.
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_SSL_SESSION, session, &session->ex_data);
  ssl_sess_cert_release(session->peer_certs);
  X509_free(session->peer);
  ssl_cipher_list_free(session->peer_ciphers);
  // The master secret and the key argument are what an eavesdropper would need.
  CRYPTO_wipe(session, sizeof *session);
  CRYPTO_free(session);
}

int ssl_new_client_session(SSL* s) {
  SSL_SESSION* session = SSL_SESSION_new();
  if (session == nullptr) return 0;
  session->timeout = s->ctx->session_timeout != 0 ? s->ctx->session_timeout : s->method->default_timeout();
  // The old session goes before the context length is checked, so a failure there leaves the
  // connection without one.
  ssl_session_release(s->session);
  s->session = nullptr;
  // Length 0 keeps the session out of the cache until an id is set.
  session->session_id_length = 0;
  if (s->sid_ctx_length < 0 || s->sid_ctx_length > SSL_MAX_SID_CTX_LENGTH) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_GET_NEW_SESSION, ERR_R_INTERNAL_ERROR);
    ssl_session_release(session);
    return 0;
  }
  std::memcpy(session->sid_ctx, s->sid_ctx, static_cast<std::size_t>(s->sid_ctx_length));
  session->sid_ctx_length = s->sid_ctx_length;
  s->session = session;
  session->ssl_version = s->version;
  session->verify_result = 0;
  return 1;
}

int ssl_drop_unsafe_session(SSL* s) {
  // SSL_ST_OK (0x03) has none of the masked bits and passes; SSL_ST_RENEGOTIATE (0x3004) does not.
  if (s->session != nullptr && (s->shutdown & SSL_SENT_SHUTDOWN) == 0 &&
      (s->state & (SSL_ST_INIT | SSL_ST_BEFORE)) == 0) {
    ssl_cache_remove(s->ctx, s->session);
    return 1;
  }
  return 0;
}
