// Chain verification: building the chain from the leaf (first from the caller's untrusted
// certificates, then from the store) and running the checks over it in order. Every
// problem goes to the callback, which may accept it; whenever the answer is not 1 the
// context's error holds a non-zero code, so a caller that reads only the code never takes
// a failed verification for a good one.
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"
#include "crypto/x509v3/x509v3.h"
#include "platform/platform.h"

namespace {

X509* chain_at(const X509_STORE_CTX* context, int i) {
  return static_cast<X509*>(PTR_STACK_value(context->chain, i));
}
X509* chain_top(const X509_STORE_CTX* context) {
  return chain_at(context, PTR_STACK_count(context->chain) - 1);
}

bool on_chain(const X509_STORE_CTX* context, X509* x) {
  for (int i = 0; i < PTR_STACK_count(context->chain); ++i) {
    X509* other = chain_at(context, i);
    if (other == x || X509_cmp(other, x) == 0) return true;
  }
  return false;
}

int out_of_memory(X509_STORE_CTX* context) {
  KV_ERR(ERR_LIB_X509, X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
  context->error = VERIFY_OUT_OF_MEMORY;
  return 0;
}

// What a build holds besides the chain, released on every way out.
struct Build {
  PTR_STACK* working = nullptr;  // the caller's untrusted certificates not yet used
  X509* set_aside = nullptr;     // a self-signed top taken off the chain
  ~Build() {
    PTR_STACK_free(working);
    X509_free(set_aside);
  }
};

// The steps after the chain is built. 1, or 0 when a check (or its callback) refused.
int run_checks(X509_STORE_CTX* context, bool bad_chain) {
  if (verify_check_chain(context) == 0) return 0;
  if (context->params->trust > 0 && verify_check_trust(context) == 0) return 0;
  (void)X509_get_pubkey_parameters(nullptr, context->chain);
  if (context->check_revocation(context) == 0) return 0;
  if (context->verify(context) == 0) return 0;
  if (!bad_chain && (context->params->flags & VF_POLICY_CHECK) != 0) return context->check_policy(context);
  return 1;
}

int build_and_check(X509_STORE_CTX* context) {
  Build build;
  if (context->chain == nullptr) {
    context->chain = PTR_STACK_new_null();
    if (context->chain == nullptr || PTR_STACK_push(context->chain, context->target_cert) == 0)
      return out_of_memory(context);
    X509_up_ref(context->target_cert);
    context->untrusted_count = 1;
  }
  if (context->untrusted != nullptr) {
    build.working = PTR_STACK_copy(context->untrusted);
    if (build.working == nullptr) return out_of_memory(context);
  }
  const int depth = context->params->depth;
  int num = PTR_STACK_count(context->chain);
  bool bad_chain = false;

  // The caller's side: each certificate's issuer from the untrusted list, each one used
  // once, so this walk cannot go round in circles.
  while (depth >= num) {
    X509* x = chain_top(context);
    if (verify_self_issued(context, x) || build.working == nullptr) break;
    X509* issuer = nullptr;
    int at = 0;
    for (; at < PTR_STACK_count(build.working); ++at) {
      auto* candidate = static_cast<X509*>(PTR_STACK_value(build.working, at));
      if (context->check_issued(context, x, candidate) != 0) {
        issuer = candidate;
        break;
      }
    }
    if (issuer == nullptr) break;
    if (PTR_STACK_push(context->chain, issuer) == 0) return out_of_memory(context);
    X509_up_ref(issuer);
    PTR_STACK_delete(build.working, at);
    ++context->untrusted_count;
    ++num;
  }

  // A self-signed top: alone, it must be the store's own; above others, it is put aside
  // so that the store gets the chance to supply the anchor.
  X509* top = chain_top(context);
  if (verify_self_issued(context, top)) {
    if (num == 1) {
      X509* found = nullptr;
      const int answer = context->get_issuer(&found, context, top);
      if (answer <= 0 || X509_cmp(top, found) != 0) {
        X509_free(answer > 0 ? found : nullptr);
        if (verify_report(context, VERIFY_LEAF_SELF_SIGNED, 0, top) == 0) return 0;
        bad_chain = true;
      } else {
        (void)PTR_STACK_set(context->chain, 0, found);
        X509_free(top);
        context->untrusted_count = 0;
      }
    } else {
      build.set_aside = static_cast<X509*>(PTR_STACK_pop(context->chain));
      --context->untrusted_count;
      --num;
    }
  }

  // The store's side. A certificate already on the chain ends it: certificates that
  // certify each other would otherwise be climbed until the depth runs out, or for ever.
  while (depth >= num) {
    X509* x = chain_top(context);
    if (verify_self_issued(context, x)) break;
    X509* issuer = nullptr;
    const int answer = context->get_issuer(&issuer, context, x);
    if (answer < 0) {
      context->error = VERIFY_APPLICATION_FAILURE;
      return answer;
    }
    if (answer == 0) break;
    if (on_chain(context, issuer)) {
      X509_free(issuer);
      break;
    }
    if (PTR_STACK_push(context->chain, issuer) == 0) {
      X509_free(issuer);
      return out_of_memory(context);
    }
    ++num;
  }

  X509* x = chain_top(context);
  if (!verify_self_issued(context, x)) {
    int code;
    X509* reported = x;
    if (build.set_aside != nullptr && context->check_issued(context, x, build.set_aside) != 0) {
      if (PTR_STACK_push(context->chain, build.set_aside) == 0) return out_of_memory(context);
      reported = build.set_aside;
      build.set_aside = nullptr;
      ++num;
      context->untrusted_count = num;
      code = VERIFY_SELF_SIGNED_IN_CHAIN;
    } else {
      code = context->untrusted_count < num ? VERIFY_ISSUER_NOT_FOUND : VERIFY_ISSUER_NOT_FOUND_LOCALLY;
    }
    if (verify_report(context, code, num - 1, reported) == 0) return 0;
    bad_chain = true;
  }
  return run_checks(context, bad_chain);
}

}  // namespace

ASN1_TIME_VALUE verify_reference_time(const X509_STORE_CTX* context) {
  if ((context->params->flags & VF_USE_CHECK_TIME) != 0) return context->params->check_time;
  return platform::current_time();
}

int verify_report(X509_STORE_CTX* context, int error, int depth, X509* certificate) {
  context->error = error;
  context->error_depth = depth;
  context->current_cert = certificate;
  return context->verify_cb(0, context);
}

int verify_check_issued(X509_STORE_CTX* context, X509* certificate, X509* candidate) {
  const int r = X509_check_issued(candidate, certificate);
  if (r == 0) return 1;
  if ((context->params->flags & VF_REPORT_ISSUER_CHECKS) == 0) return 0;
  context->error = r;
  context->current_cert = certificate;
  context->current_issuer = candidate;
  return context->verify_cb(0, context);
}

int X509_verify_cert(X509_STORE_CTX* context) {
  if (context == nullptr || context->target_cert == nullptr || context->params == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_VERIFY_CERT, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
    if (context != nullptr) context->error = VERIFY_APPLICATION_FAILURE;
    return -1;
  }
  const int result = build_and_check(context);
  if (result == 0) (void)X509_get_pubkey_parameters(nullptr, context->chain);
  // A refusal that named no problem (a callback's 0 after a passed step) still leaves a
  // code that says the chain was not accepted.
  if (result != 1 && context->error == VERIFY_OK) context->error = VERIFY_APPLICATION_FAILURE;
  return result;
}
