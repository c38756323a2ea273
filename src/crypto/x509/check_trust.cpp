// Whether the chain's anchor, its top certificate, is trusted for the settings' trust id.
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"

int verify_check_trust(X509_STORE_CTX* context) {
  const int top = PTR_STACK_count(context->chain) - 1;
  X509* x = static_cast<X509*>(PTR_STACK_value(context->chain, top));
  const int answer = X509_TRUST_check(x, context->params->trust, 0);
  if (answer == TRUST_TRUSTED) return 1;
  return verify_report(context, answer == TRUST_REJECTED ? VERIFY_REJECTED : VERIFY_NOT_TRUSTED, top, x);
}
