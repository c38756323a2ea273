// The server chain check: the verification of the trust store, run for a connection with
// the "ssl_server" settings, its result kept in the connection.
#include "crypto/err/err.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/store.h"
#include "ssl/ssl_local.h"

namespace {

int g_verify_index = -1;

}  // namespace

int ssl_verify_index() {
  {
    KV_READ_LOCKED(CRYPTO_LOCK_SSL_CTX);
    if (g_verify_index >= 0) return g_verify_index;
  }
  KV_WRITE_LOCKED(CRYPTO_LOCK_SSL_CTX);
  if (g_verify_index < 0) {
    static char description[] = "SSL for verify callback";
    g_verify_index = X509_STORE_CTX_get_ex_new_index(0, description, nullptr, nullptr, nullptr);
  }
  return g_verify_index;
}

int ssl_verify_cert_chain(SSL* s, Stack<X509>* chain) {
  if (chain == nullptr || chain->count() == 0) return 0;
  X509_STORE_CTX context{};
  if (!X509_STORE_CTX_init(&context, s->ctx->cert_store, chain->value(0), chain->raw())) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_VERIFY_CERT_CHAIN, ERR_R_X509_LIB);
    return 0;
  }
  int ok = 1;
  if (s->verify_param != nullptr && !X509_VERIFY_SETTINGS_inherit(context.params, s->verify_param)) ok = 0;
  if (ok && !X509_STORE_CTX_set_ex_data(&context, ssl_verify_index(), s)) ok = 0;
  // A client checks a server, a server its client: the named settings give the purpose and
  // the trust of each.
  if (ok && !X509_STORE_CTX_apply_named(&context, s->is_server ? "ssl_client" : "ssl_server")) ok = 0;
  if (!ok) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_VERIFY_CERT_CHAIN, ERR_R_X509_LIB);
    X509_STORE_CTX_cleanup(&context);
    return 0;
  }
  if (s->verify_callback != nullptr) X509_STORE_CTX_set_verify_cb(&context, s->verify_callback);
  int result = 0;
  if (s->ctx->app_verify_callback != nullptr) {
    result = s->ctx->app_verify_callback(&context, s->ctx->app_verify_arg);
  } else {
    result = X509_verify_cert(&context);
  }
  s->verify_result = context.error;
  X509_STORE_CTX_cleanup(&context);
  return result == 1 ? 1 : 0;
}
