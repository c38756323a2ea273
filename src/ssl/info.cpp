// What a host reads from a connection: its version, the chain check's result, the server's
// certificate and the negotiated suite's name.
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"

extern "C" KESTRAV_API const char* SSL_get_version(const SSL* s) {
  if (s == nullptr) return "unknown";
  switch (s->version) {
    case SSL2_VERSION:
      return "SSLv2";
    case SSL3_VERSION:
      return "SSLv3";
    case TLS1_VERSION:
      return "TLSv1";
    default:
      return "unknown";
  }
}

extern "C" KESTRAV_API long SSL_get_verify_result(const SSL* s) {
  return s != nullptr ? s->verify_result : 0;
}

extern "C" KESTRAV_API X509* SSL_get_peer_certificate(const SSL* s) {
  if (s == nullptr || s->session == nullptr || s->session->peer == nullptr) return nullptr;
  X509_up_ref(s->session->peer);
  return s->session->peer;
}

extern "C" KESTRAV_API const char* SSL_get_suite_name(const SSL* s) {
  const SSL_CIPHER* suite = s != nullptr && s->session != nullptr ? s->session->cipher : nullptr;
  return SSL_CIPHER_get_name(suite);
}
