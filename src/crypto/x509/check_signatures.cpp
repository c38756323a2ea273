// The signature walk: from the anchor down, each certificate's signature checked with its
// issuer's key and its validity period against the reference time, and the callback told
// of each certificate that passed.
#include <atomic>

#include "crypto/pkey/pkey.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"

namespace {

// A store certificate is shared by every verification: its mark is read and set by
// several threads, and goes only from 0 to 1.
std::atomic_ref<int> checked_mark(X509* x) { return std::atomic_ref<int>(x->signature_checked); }

// 1 when the period holds the reference time or a problem was accepted, else 0.
int check_validity(X509_STORE_CTX* context, X509* x, int depth, ASN1_TIME_VALUE now) {
  const X509_VAL* validity = x->cert_info->validity;
  int c = X509_time_compare(validity->notBefore, &now);
  if (c == 0 && verify_report(context, VERIFY_BAD_NOT_BEFORE, depth, x) == 0) return 0;
  if (c > 0 && verify_report(context, VERIFY_CERT_NOT_YET_VALID, depth, x) == 0) return 0;
  c = X509_time_compare(validity->notAfter, &now);
  if (c == 0 && verify_report(context, VERIFY_BAD_NOT_AFTER, depth, x) == 0) return 0;
  if (c < 0 && verify_report(context, VERIFY_CERT_EXPIRED, depth, x) == 0) return 0;
  return 1;
}

// The signature of xs under xi's key. A certificate is marked checked only once its
// signature has verified: a problem a callback accepted in one verification must not
// spare the certificate the check in the next.
int check_signature(X509_STORE_CTX* context, X509* xs, X509* xi, int depth) {
  if (checked_mark(xs).load(std::memory_order_acquire) != 0) return 1;
  EVP_PKEY* key = X509_get_pubkey(xi);
  if (key == nullptr) return verify_report(context, VERIFY_ISSUER_KEY_UNREADABLE, depth, xi);
  const int verified = X509_verify(xs, key);
  EVP_PKEY_free(key);
  if (verified <= 0) return verify_report(context, VERIFY_CERT_SIGNATURE_BAD, depth, xs);
  checked_mark(xs).store(1, std::memory_order_release);
  return 1;
}

}  // namespace

int verify_signatures(X509_STORE_CTX* context) {
  const ASN1_TIME_VALUE now = verify_reference_time(context);
  int n = PTR_STACK_count(context->chain) - 1;
  context->error_depth = n;
  X509* xi = static_cast<X509*>(PTR_STACK_value(context->chain, n));
  X509* xs = xi;
  if (!verify_self_issued(context, xi)) {
    if (n == 0) return verify_report(context, VERIFY_LEAF_SIGNATURE_UNCHECKED, 0, xi);
    --n;
    xs = static_cast<X509*>(PTR_STACK_value(context->chain, n));
  }
  while (n >= 0) {
    context->error_depth = n;
    if (check_signature(context, xs, xi, n) == 0) return 0;
    if (check_validity(context, xs, n, now) == 0) return 0;
    context->current_issuer = xi;
    context->current_cert = xs;
    context->error_depth = n;
    if (context->verify_cb(1, context) == 0) return 0;
    if (--n >= 0) {
      xi = xs;
      xs = static_cast<X509*>(PTR_STACK_value(context->chain, n));
    }
  }
  return 1;
}
