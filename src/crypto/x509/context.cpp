// The verification context: set-up against a store, its accessors, the purpose and trust
// defaults, and cleanup (after which it can be set up again).
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"
#include "crypto/x509v3/policy.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// Holds the state of one chain verification and fills it from a store, falling back to built-in
// steps where the store has no hook. X509_STORE_CTX_init must run before the setters that reach
// into the settings, and cleanup must run before the context is set up again. The certificate, the
// untrusted list and any trusted list are borrowed, while the settings, policy tree and chain are
// owned and released by cleanup. This search replaces the store's issuer lookup when a trusted
// list is given, and hands the caller its own reference to the first match.
int search_trusted_list(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  auto* trusted = static_cast<PTR_STACK*>(context->other_data);
  for (int i = 0; i < PTR_STACK_count(trusted); ++i) {
    auto* candidate = static_cast<X509*>(PTR_STACK_value(trusted, i));
    if (context->check_issued(context, certificate, candidate) != 0) {
      X509_up_ref(candidate);
      *issuer = candidate;
      return 1;
    }
  }
  *issuer = nullptr;
  return 0;
}

template <typename F>
F either(F own, F builtin) {
  return own != nullptr ? own : builtin;
}

}  // namespace

int verify_default_callback(int ok, X509_STORE_CTX*) { return ok; }

X509_STORE_CTX* X509_STORE_CTX_new() {
  auto* context = KV_ALLOC_RECORD(X509_STORE_CTX);
  if (context == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // The zeros matter even before init: freeing a context that was never set up runs cleanup, which
  // tests these pointers.
  std::memset(context, 0, sizeof *context);
  return context;
}

void X509_STORE_CTX_free(X509_STORE_CTX* context) {
  if (context == nullptr) return;
  X509_STORE_CTX_cleanup(context);
  CRYPTO_free(context);
}

// Overwrites every pointer without releasing the old one, so a context that was already in use has
// to go through cleanup first. The certificate and the untrusted stack are stored without taking a
// reference and must outlive the verification.
int X509_STORE_CTX_init(X509_STORE_CTX* context, X509_STORE* store, X509* certificate, PTR_STACK* untrusted) {
  context->store = store;
  context->lookup_index = 0;
  context->target_cert = certificate;
  context->untrusted = untrusted;
  context->crls = nullptr;
  context->untrusted_count = 0;
  context->other_data = nullptr;
  context->chain = nullptr;
  context->policy_tree = nullptr;
  context->explicit_policy_required = 0;
  context->error_depth = 0;
  context->error = VERIFY_OK;
  context->current_cert = nullptr;
  context->current_issuer = nullptr;
  context->current_crl = nullptr;
  context->ex_data = {};

  // Each context gets its own settings object, so later setters change this verification and not
  // the store.
  context->params = X509_VERIFY_SETTINGS_new();
  bool ok = context->params != nullptr;
  if (ok && store != nullptr) ok = X509_VERIFY_SETTINGS_inherit(context->params, store->params) != 0;
  if (ok)
    ok = X509_VERIFY_SETTINGS_inherit(context->params, X509_VERIFY_SETTINGS_lookup_named("default")) != 0;

  // A null store is replaced by one whose hooks are all null, so every choice below falls to the
  // built-in function without a separate branch.
  X509_STORE empty{};
  const X509_STORE& own = store != nullptr ? *store : empty;
  context->verify = either<X509_VERIFY_FN>(own.verify, verify_signatures);
  context->verify_cb = either<X509_VERIFY_CB>(own.verify_cb, verify_default_callback);
  context->get_issuer = either<X509_GET_ISSUER_FN>(own.get_issuer, X509_STORE_CTX_get1_issuer);
  context->check_issued = either<X509_CHECK_ISSUED_FN>(own.check_issued, verify_check_issued);
  context->check_revocation = either<X509_CHECK_REVOCATION_FN>(own.check_revocation, verify_check_revocation);
  context->get_crl = either<X509_GET_CRL_FN>(own.get_crl, verify_get_crl);
  context->check_crl = either<X509_CHECK_CRL_FN>(own.check_crl, verify_check_crl);
  context->cert_crl = either<X509_CERT_CRL_FN>(own.cert_crl, verify_cert_crl);
  // Unlike the steps above, the policy check cannot be replaced through the store.
  context->check_policy = verify_check_policy;
  context->cleanup = own.cleanup;

  if (ok) ok = CRYPTO_init_ex_data(CRYPTO_EX_CLASS_X509_STORE_CTX, context, &context->ex_data) != 0;
  // Failures of the earlier steps are gathered in ok and handled here once. The settings pointer
  // is cleared after the free so that a later cleanup does not release it twice.
  if (!ok) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_INIT, ERR_R_MALLOC_FAILURE);
    X509_VERIFY_SETTINGS_free(context->params);
    context->params = nullptr;
    return 0;
  }
  return 1;
}

// The store's hook runs first, while the chain, settings and policy tree are still there for it to
// use. Each owned pointer is cleared once released, so calling this and then X509_STORE_CTX_free,
// which calls it again, does no double release.
void X509_STORE_CTX_cleanup(X509_STORE_CTX* context) {
  if (context->cleanup != nullptr) context->cleanup(context);
  context->cleanup = nullptr;
  X509_VERIFY_SETTINGS_free(context->params);
  context->params = nullptr;
  POLICY_TREE_free(context->policy_tree);
  context->policy_tree = nullptr;
  if (context->chain != nullptr) {
    // The chain owns one reference to each of its certificates, so these are dropped along with
    // the stack.
    Stack<X509>::pop_free(Stack<X509>::from(context->chain), X509_free);
    context->chain = nullptr;
  }
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_X509_STORE_CTX, context, &context->ex_data);
  context->ex_data = {};
}

int X509_STORE_CTX_get_error(const X509_STORE_CTX* context) { return context->error; }
void X509_STORE_CTX_set_error(X509_STORE_CTX* context, int error) { context->error = error; }
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* context) { return context->error_depth; }
X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* context) { return context->current_cert; }
// The chain stays the context's property and is gone after cleanup; X509_STORE_CTX_get1_chain
// gives one that lasts.
PTR_STACK* X509_STORE_CTX_get_chain(const X509_STORE_CTX* context) { return context->chain; }

PTR_STACK* X509_STORE_CTX_get1_chain(const X509_STORE_CTX* context) {
  if (context->chain == nullptr) return nullptr;
  PTR_STACK* copy = PTR_STACK_copy(context->chain);
  if (copy == nullptr) return nullptr;
  // The copy duplicates only the pointers, so each certificate needs one more reference. The
  // caller must release these together with the stack.
  for (int i = 0; i < PTR_STACK_count(copy); ++i) X509_up_ref(static_cast<X509*>(PTR_STACK_value(copy, i)));
  return copy;
}

void X509_STORE_CTX_set_cert(X509_STORE_CTX* context, X509* certificate) {
  context->target_cert = certificate;
}
// Only the pointer is kept, and cleanup does not free it, so the caller's stack must stay alive
// while the context uses it.
void X509_STORE_CTX_set_untrusted(X509_STORE_CTX* context, PTR_STACK* untrusted) {
  context->untrusted = untrusted;
}
void X509_STORE_CTX_set_verify_cb(X509_STORE_CTX* context, X509_VERIFY_CB callback) {
  context->verify_cb = callback;
}
X509_POLICY_TREE* X509_STORE_CTX_get_policy_tree(const X509_STORE_CTX* context) {
  return context->policy_tree;
}

// The context takes over params and frees it in cleanup; the caller must not free it as well.
void X509_STORE_CTX_set_params(X509_STORE_CTX* context, X509_VERIFY_SETTINGS* params) {
  X509_VERIFY_SETTINGS_free(context->params);
  context->params = params;
}

void X509_STORE_CTX_set_flags(X509_STORE_CTX* context, unsigned long flags) {
  X509_VERIFY_SETTINGS_set_flags(context->params, flags);
}

// The middle argument is ignored.
void X509_STORE_CTX_set_time(X509_STORE_CTX* context, unsigned long, ASN1_TIME_VALUE t) {
  X509_VERIFY_SETTINGS_set_time(context->params, t);
}

// With trust passed as 0, the trust id is taken from the purpose's table entry.
int X509_STORE_CTX_set_purpose(X509_STORE_CTX* context, int purpose) {
  return X509_STORE_CTX_purpose_inherit(context, 0, purpose, 0);
}

// With both purposes 0 the purpose table is not consulted, and only the trust id is validated and
// stored.
int X509_STORE_CTX_set_trust(X509_STORE_CTX* context, int trust) {
  return X509_STORE_CTX_purpose_inherit(context, 0, 0, trust);
}

// Fills in purpose and trust only where the settings still hold 0. With purpose 0 and default 2,
// purpose 2 is used and its entry supplies a trust id if none was given. If the settings already
// hold purpose 1, that stays, yet an unset trust is still filled from entry 2. The result is 1
// even when nothing was changed.
int X509_STORE_CTX_purpose_inherit(X509_STORE_CTX* context, int default_purpose, int purpose, int trust) {
  if (purpose == 0) purpose = default_purpose;
  if (purpose != 0) {
    int index = X509_PURPOSE_find(purpose);
    if (index == -1) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_PURPOSE_INHERIT, X509_R_UNKNOWN_PURPOSE_ID);
      return 0;
    }
    const X509_PURPOSE* entry = X509_PURPOSE_at(index);
    // An entry with trust -1 names no trust id of its own, so the default purpose's entry supplies
    // it. The purpose to be stored remains the one asked for.
    if (entry->trust == -1) {
      index = X509_PURPOSE_find(default_purpose);
      if (index == -1) {
        KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_PURPOSE_INHERIT, X509_R_UNKNOWN_PURPOSE_ID);
        return 0;
      }
      entry = X509_PURPOSE_at(index);
    }
    if (trust == 0) trust = entry->trust;
  }
  // The last check before any write, so a failed call leaves the settings as they were.
  if (trust != 0 && X509_TRUST_find(trust) == -1) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_STORE_CTX_PURPOSE_INHERIT, X509_R_UNKNOWN_TRUST_ID);
    return 0;
  }
  if (purpose != 0 && context->params->purpose == 0) context->params->purpose = purpose;
  if (trust != 0 && context->params->trust == 0) context->params->trust = trust;
  return 1;
}

// An unknown name gives 0 without adding to the error queue.
int X509_STORE_CTX_apply_named(X509_STORE_CTX* context, const char* name) {
  const X509_VERIFY_SETTINGS* set = X509_VERIFY_SETTINGS_lookup_named(name);
  if (set == nullptr) return 0;
  return X509_VERIFY_SETTINGS_inherit(context->params, set);
}

// Call this after init, which resets both members. The list is borrowed, and it takes over
// other_data, which the search reads as a certificate stack.
void X509_STORE_CTX_use_trusted_list(X509_STORE_CTX* context, PTR_STACK* trusted) {
  context->other_data = trusted;
  context->get_issuer = search_trusted_list;
}

int X509_STORE_CTX_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn, CRYPTO_EX_DUP_FN dup_fn,
                                    CRYPTO_EX_FREE_FN free_fn) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_CLASS_X509_STORE_CTX, argl, argp, new_fn, dup_fn, free_fn);
}

// Init and cleanup both empty this data, so values must be set after init and read before cleanup.
int X509_STORE_CTX_set_ex_data(X509_STORE_CTX* context, int index, void* value) {
  return CRYPTO_set_ex_data(&context->ex_data, index, value);
}

void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* context, int index) {
  return CRYPTO_fetch_ex_data(&context->ex_data, index);
}
