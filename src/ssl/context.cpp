// Contexts: made from a method with their defaults, released with their last reference,
// and the verification settings and trusted locations a host gives them.
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/lhash/lhash.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/store.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"

namespace {

// Queues the reason and releases the context, returning 0 so that fill can return the result
// directly. The caller must not touch ctx afterwards.
[[nodiscard]] int fail_new(SSL_CTX* ctx, int reason) {
  KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_NEW, reason);
  SSL_CTX_free(ctx);
  return 0;
}

// Everything after the record itself; 0 with one error queued.
[[nodiscard]] int fill(SSL_CTX* ctx) {
  // Each step stores its result in ctx at once, so a later failure finds everything made so far
  // and SSL_CTX_free can release it.
  ctx->cert = ssl_cert_new();
  if (ctx->cert == nullptr) return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  ctx->sessions = ssl_session_table_new();
  if (ctx->sessions == nullptr) return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  ctx->cert_store = X509_STORE_new();
  if (ctx->cert_store == nullptr) return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  SSL_CIPHER_STACK* list =
      ssl_create_cipher_list(ctx->method->num_ciphers, ctx->method->get_cipher, &ctx->cipher_list,
                             &ctx->cipher_list_by_id, kSslDefaultCipherRules);
  // An empty list counts as a failure too, since no handshake could agree on a cipher. The list is
  // also held by ctx and is released with it.
  if (list == nullptr || list->count() <= 0) return fail_new(ctx, SSL_R_LIBRARY_HAS_NO_CIPHERS);
  ctx->verify_param = X509_VERIFY_SETTINGS_new();
  if (ctx->verify_param == nullptr) return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  // The digests are looked up by name and must be registered beforehand. The context only borrows
  // them, and SSL_CTX_free leaves them alone.
  ctx->md5_v2 = EVP_digest_by_name("ssl2-md5");
  if (ctx->md5_v2 == nullptr) return fail_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL2_MD5_ROUTINES);
  ctx->md5 = EVP_digest_by_name("ssl3-md5");
  if (ctx->md5 == nullptr) return fail_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL3_MD5_ROUTINES);
  ctx->sha1 = EVP_digest_by_name("ssl3-sha1");
  if (ctx->sha1 == nullptr) return fail_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL3_SHA1_ROUTINES);
  ctx->client_ca_names = Stack<X509_NAME>::make();
  if (ctx->client_ca_names == nullptr) return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  if (!CRYPTO_init_ex_data(CRYPTO_EX_CLASS_SSL_CTX, ctx, &ctx->ex_data)) {
    return fail_new(ctx, ERR_R_MALLOC_FAILURE);
  }
  ctx->comp_methods = ssl_compression_methods();
  return 1;
}

}  // namespace

// Checks what it can before allocating, sets the plain defaults, and leaves the parts that need
// memory or lookups to fill.
extern "C" KESTRAV_API SSL_CTX* SSL_CTX_new(const SSL_PROTOCOL_METHOD* method) {
  if (method == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_NEW, SSL_R_NULL_SSL_METHOD_PASSED);
    return nullptr;
  }
  // A negative index means the verification set-up failed, and no context is made without it.
  if (ssl_verify_index() < 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_NEW, SSL_R_X509_VERIFICATION_SETUP_PROBLEMS);
    return nullptr;
  }
  SSL_CTX* ctx = KV_ALLOC_RECORD(SSL_CTX);
  if (ctx == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *ctx = SSL_CTX{};
  ctx->method = method;
  ctx->session_cache_size = SSL_SESSION_CACHE_MAX_SIZE_DEFAULT;
  ctx->session_cache_mode = SSL_SESS_CACHE_SERVER;
  // The session lifetime comes from the method, so it can differ between protocol versions.
  ctx->session_timeout = method->default_timeout();
  // Must be set before fill runs, because a failure there releases the context through this count.
  ctx->references = 1;
  ctx->max_cert_list = SSL_MAX_CERT_LIST_DEFAULT;
  // On failure fill has already freed the context, so only null is returned here.
  return fill(ctx) ? ctx : nullptr;
}

// Also takes apart contexts that fill left half made, so members may still be null here.
extern "C" KESTRAV_API void SSL_CTX_free(SSL_CTX* ctx) {
  if (ctx == nullptr) return;
  // Connections hold references as well: with one context and two live connections the count is 3,
  // and the host's release leaves 2. The last SSL_free then gets past this line.
  if (KV_ADD_LOCKED(&ctx->references, -1, CRYPTO_LOCK_SSL_CTX) > 0) return;
  X509_VERIFY_SETTINGS_free(ctx->verify_param);
  // Every cached session leaves as if expired, so the hook hears of each.
  if (ctx->sessions != nullptr) ssl_cache_flush(ctx, 0);
  // Comes after the flush, so session hooks can still reach the host's data on the context.
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_SSL_CTX, ctx, &ctx->ex_data);
  // The table goes only after the flush above, which needs it to find the sessions.
  HASH_TABLE_free(ctx->sessions);
  X509_STORE_free(ctx->cert_store);
  ssl_cipher_list_free(ctx->cipher_list);
  ssl_cipher_list_free(ctx->cipher_list_by_id);
  ssl_cert_release(ctx->cert);
  Stack<X509_NAME>::pop_free(ctx->client_ca_names, X509_NAME_free);
  Stack<X509>::pop_free(ctx->extra_certs, X509_free);
  // The compression list is shared by every context and stays.
  CRYPTO_wipe(ctx, sizeof *ctx);
  CRYPTO_free(ctx);
}

// SSL_new copies both values, so a change here reaches connections made later, not existing ones.
// A null callback replaces the stored one.
extern "C" KESTRAV_API void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_VERIFY_CALLBACK callback) {
  if (ctx == nullptr) return;
  ctx->verify_mode = mode;
  ctx->default_verify_callback = callback;
}

// The depth is kept in the settings record that SSL_new lets each new connection inherit from.
extern "C" KESTRAV_API void SSL_CTX_set_verify_depth(SSL_CTX* ctx, int depth) {
  if (ctx == nullptr || ctx->verify_param == nullptr) return;
  X509_VERIFY_SETTINGS_set_depth(ctx->verify_param, depth);
}

// A null context gives 0 without queuing an error; otherwise the store's own result is passed on.
// The locations go into the store of this context.
extern "C" KESTRAV_API int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* dir) {
  if (ctx == nullptr) return 0;
  return X509_STORE_load_locations(ctx->cert_store, file, dir);
}

// Works on the same store as SSL_CTX_load_verify_locations.
extern "C" KESTRAV_API int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  if (ctx == nullptr) return 0;
  return X509_STORE_set_default_paths(ctx->cert_store);
}

// Hands over both the preference list and the list by id, so the two are built from the same
// rules. Connections without a list of their own read the context's at each request, so a change
// here reaches them too.
extern "C" KESTRAV_API int SSL_CTX_set_cipher_rules(SSL_CTX* ctx, const char* rules) {
  if (ctx == nullptr || rules == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_CTX_SET_CIPHER_RULES, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ssl_set_cipher_rules(ctx->method->num_ciphers, ctx->method->get_cipher, &ctx->cipher_list,
                              &ctx->cipher_list_by_id, rules);
}
