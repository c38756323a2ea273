// The certificate message: the own certificate, its issuers found in the trust store, and
// the context's extra certificates.
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/x509/store.h"
#include "crypto/x509/x509.h"
#include "ssl/s3_record.h"

namespace {

constexpr unsigned long kModeNoAutoChain = 0x8;
constexpr int kListStart = 7;  // type, body length, list length

// Appends one certificate with its 3-byte length at *at. 1, or 0 with "BUF lib".
[[nodiscard]] int append(BUF_MEM* buffer, unsigned long* at, X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0 || !BUF_MEM_grow_clean(buffer, static_cast<int>(*at) + length + 3)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_OUTPUT_CERT_CHAIN, ERR_R_BUF_LIB);
    return 0;
  }
  auto* p = reinterpret_cast<unsigned char*>(buffer->data) + *at;
  p[0] = static_cast<unsigned char>(length >> 16);
  p[1] = static_cast<unsigned char>(length >> 8);
  p[2] = static_cast<unsigned char>(length);
  p += 3;
  i2d_X509(certificate, &p);
  *at += static_cast<unsigned long>(length) + 3;
  return 1;
}

void put24(unsigned char* p, unsigned long value) {
  p[0] = static_cast<unsigned char>(value >> 16);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value);
}

// The certificate and the issuers the store knows, up to a self-signed one.
[[nodiscard]] int append_chain(SSL* s, BUF_MEM* buffer, unsigned long* at, X509* certificate, bool build) {
  if (!build) return append(buffer, at, certificate);
  X509_STORE_CTX* lookup = X509_STORE_CTX_new();
  if (lookup == nullptr || !X509_STORE_CTX_init(lookup, s->ctx->cert_store, nullptr, nullptr)) {
    X509_STORE_CTX_free(lookup);
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_OUTPUT_CERT_CHAIN, ERR_R_X509_LIB);
    return 0;
  }
  int ok = 1;
  X509* current = certificate;
  // A store whose certificates issue each other in a ring ends the climb at its depth.
  for (int depth = 0; ok != 0 && current != nullptr && depth < 100; ++depth) {
    ok = append(buffer, at, current);
    if (ok == 0 || X509_NAME_cmp(X509_get_subject_name(current), X509_get_issuer_name(current)) == 0) break;
    X509_STORE_OBJECT found{};
    if (X509_STORE_get_by_subject(lookup, LU_CERT, X509_get_issuer_name(current), &found) <= 0) break;
    current = found.data.x509;
    // The store keeps its own reference, which outlives this message.
    X509_STORE_OBJECT_release(&found);
  }
  X509_STORE_CTX_cleanup(lookup);
  X509_STORE_CTX_free(lookup);
  return ok;
}

}  // namespace

unsigned long ssl3_output_cert_chain(SSL* s, X509* certificate) {
  BUF_MEM* buffer = s->handshake_buffer;
  if (!BUF_MEM_grow_clean(buffer, 10)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_OUTPUT_CERT_CHAIN, ERR_R_BUF_LIB);
    return 0;
  }
  const bool build = (s->mode & kModeNoAutoChain) == 0 && s->ctx->extra_certs == nullptr;
  unsigned long at = kListStart;
  if (certificate != nullptr && !append_chain(s, buffer, &at, certificate, build)) return 0;
  if (Stack<X509>* extra = s->ctx->extra_certs; extra != nullptr) {
    for (int i = 0; i < extra->count(); ++i) {
      if (!append(buffer, &at, extra->value(i))) return 0;
    }
  }
  auto* p = reinterpret_cast<unsigned char*>(buffer->data);
  p[0] = 11;
  put24(p + 1, at - 4);
  put24(p + 4, at - kListStart);
  return at;
}
