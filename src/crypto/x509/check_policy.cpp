// The certificate-policy check. The policy tree is not built yet: until it is, the check
// answers as for a chain that makes no policy demands ("no policy check"), and leaves no
// tree in the context.
#include "crypto/x509/verify_internal.h"

int verify_check_policy(X509_STORE_CTX* context) {
  context->policy_tree = nullptr;
  context->explicit_policy_required = 0;
  if ((context->params->flags & VF_NOTIFY_POLICY) != 0) {
    context->current_cert = nullptr;
    context->error = VERIFY_OK;
    return context->verify_cb(2, context);
  }
  return 1;
}
