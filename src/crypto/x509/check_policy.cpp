// The certificate-policy check of a verified chain: the policy tree is built over the chain
// with the settings' acceptable policies and flags and left in the context; a chain whose
// policy extensions are inconsistent, or that requires an explicit policy and has none, is
// reported to the callback.
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"
#include "crypto/x509v3/policy.h"
#include "crypto/x509v3/x509v3.h"

int verify_check_policy(X509_STORE_CTX* context) {
  POLICY_TREE_free(context->policy_tree);
  context->policy_tree = nullptr;
  const int result = X509_policy_check(&context->policy_tree, &context->explicit_policy_required,
                                       context->chain, context->params->policies, context->params->flags);
  if (result == 0) {
    KV_ERR(ERR_LIB_X509, X509_F_CHECK_POLICY, ERR_R_MALLOC_FAILURE);
    context->error = VERIFY_OUT_OF_MEMORY;
    return 0;
  }
  if (result == -1) {
    // Every certificate the check read, the leaf included: an invalid policy on the leaf
    // alone is reported too. The anchor's policies are not read.
    const int below_anchor = PTR_STACK_count(context->chain) - 1;
    for (int i = 0; i < below_anchor; ++i) {
      auto* x = static_cast<X509*>(PTR_STACK_value(context->chain, i));
      if ((x->ext_flags & EXT_FLAG_INVALID_POLICY) == 0) continue;
      if (verify_report(context, VERIFY_INVALID_POLICY_EXT, i, x) == 0) return 0;
    }
    return 1;
  }
  if (result == -2) {
    context->current_cert = nullptr;
    context->error = VERIFY_NO_EXPLICIT_POLICY;
    return context->verify_cb(0, context);
  }
  if ((context->params->flags & VF_NOTIFY_POLICY) != 0) {
    context->current_cert = nullptr;
    context->error = VERIFY_OK;
    if (context->verify_cb(2, context) == 0) return 0;
  }
  return 1;
}
