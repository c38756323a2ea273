// Revocation: for the leaf (or, when asked, every certificate of the chain) the issuer's
// revocation list is found, its signature, issuer and times checked, and the certificate's
// serial number looked up in it.
#include "crypto/pkey/pkey.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// The list's times against the reference. With notify the callback hears each problem
// (0 from it gives 0); without, the code is only stored and the answer is 0 on a problem.
int check_crl_times(X509_STORE_CTX* context, X509_CRL* crl, bool notify) {
  // Read once, so that both times of the list are judged against the same instant.
  const ASN1_TIME_VALUE now = verify_reference_time(context);
  if (notify) context->current_crl = crl;
  // A nonzero answer from the callback lets the checks go on, so one list can be reported more
  // than once.
  auto problem = [&](int code) {
    context->error = code;
    return notify ? context->verify_cb(0, context) : 0;
  };
  // Zero is treated as an unusable time field, not as equality; a positive result means the field
  // lies after the reference time.
  int c = X509_time_compare(crl->crl->lastUpdate, &now);
  if (c == 0 && problem(VERIFY_BAD_LAST_UPDATE) == 0) return 0;
  if (c > 0 && problem(VERIFY_CRL_NOT_YET_VALID) == 0) return 0;
  // A list without nextUpdate is never reported as expired.
  if (crl->crl->nextUpdate != nullptr) {
    c = X509_time_compare(crl->crl->nextUpdate, &now);
    if (c == 0 && problem(VERIFY_BAD_NEXT_UPDATE) == 0) return 0;
    if (c < 0 && problem(VERIFY_CRL_EXPIRED) == 0) return 0;
  }
  if (notify) context->current_crl = nullptr;
  return 1;
}

}  // namespace

int verify_check_revocation(X509_STORE_CTX* context) {
  const unsigned long flags = context->params->flags;
  if ((flags & VF_CRL_CHECK) == 0) return 1;
  // The bound is inclusive: with a chain of three, checking all gives last = 2 and visits 0, 1 and
  // 2, the top certificate included; otherwise last = 0 and only the leaf is visited.
  const int last = (flags & VF_CRL_CHECK_ALL) != 0 ? PTR_STACK_count(context->chain) - 1 : 0;
  for (int i = 0; i <= last; ++i) {
    context->error_depth = i;
    X509* x = static_cast<X509*>(PTR_STACK_value(context->chain, i));
    context->current_cert = x;
    X509_CRL* crl = nullptr;
    int ok;
    // Whatever get_crl hands out carries a reference that is released below, so a replacement hook
    // must supply one too.
    if (context->get_crl(context, &crl, x) == 0) {
      ok = verify_report(context, VERIFY_CRL_NOT_FOUND, i, x);
    } else {
      context->current_crl = crl;
      ok = context->check_crl(context, crl);
      // The serial number is looked up only in a list that passed its own checks or whose problems
      // the callback accepted.
      if (ok != 0) ok = context->cert_crl(context, crl, x);
      context->current_crl = nullptr;
      X509_CRL_free(crl);
    }
    if (ok == 0) return 0;
  }
  return 1;
}

// Searches the lists given to the context first, then the store. A list with the right issuer but
// failing times is kept as a fallback, so that the later check can report the actual time problem
// instead of a missing list.
int verify_get_crl(X509_STORE_CTX* context, X509_CRL** out, X509* x) {
  X509_NAME* name = x->cert_info->issuer;
  X509_CRL* near_match = nullptr;
  for (int i = 0; i < PTR_STACK_count(context->crls); ++i) {
    auto* crl = static_cast<X509_CRL*>(PTR_STACK_value(context->crls, i));
    if (X509_NAME_cmp(crl->crl->issuer, name) != 0) continue;
    // The reference is taken before the outcome is known, since both outcomes keep the list: it
    // goes to the caller or becomes the near match.
    X509_CRL_up_ref(crl);
    if (check_crl_times(context, crl, false) != 0) {
      X509_CRL_free(near_match);
      *out = crl;
      return 1;
    }
    // The latest near match replaces the earlier one, whose reference is dropped here.
    X509_CRL_free(near_match);
    near_match = crl;
  }
  X509_STORE_OBJECT object{};
  if (X509_STORE_get_by_subject(context, LU_CRL, name, &object) == 1) {
    X509_CRL_free(near_match);
    *out = object.data.crl;
    return 1;
  }
  *out = near_match;
  return near_match != nullptr ? 1 : 0;
}

// The issuer is the next certificate up: at depth 0 in a chain of three it is index 1. The top
// certificate has none above it and must be self-issued to vouch for its own list.
int verify_check_crl(X509_STORE_CTX* context, X509_CRL* crl) {
  const int depth = context->error_depth;
  const int top = PTR_STACK_count(context->chain) - 1;
  X509* issuer;
  if (depth < top) {
    issuer = static_cast<X509*>(PTR_STACK_value(context->chain, depth + 1));
  } else {
    issuer = static_cast<X509*>(PTR_STACK_value(context->chain, top));
    if (!verify_self_issued(context, issuer) &&
        verify_report(context, VERIFY_CRL_ISSUER_NOT_FOUND, depth, context->current_cert) == 0) {
      return 0;
    }
  }
  X509_cache_extensions(issuer, true);
  // A missing key usage extension restricts nothing; only one that is present and lacks the CRL
  // signing bit is reported.
  if ((issuer->ext_flags & EXT_FLAG_KEY_USAGE) != 0 && (issuer->key_usage & KU_CRL_SIGN) == 0 &&
      verify_report(context, VERIFY_NO_CRL_SIGN_USAGE, depth, context->current_cert) == 0) {
    return 0;
  }
  EVP_PKEY* key = X509_get_pubkey(issuer);
  if (key == nullptr) {
    if (verify_report(context, VERIFY_ISSUER_KEY_UNREADABLE, depth, context->current_cert) == 0) return 0;
  } else {
    const int verified = X509_CRL_verify(crl, key);
    EVP_PKEY_free(key);
    // Zero and negative results are both reported as a bad signature.
    if (verified <= 0 && verify_report(context, VERIFY_CRL_SIGNATURE_BAD, depth, context->current_cert) == 0)
      return 0;
  }
  context->current_crl = crl;
  if (check_crl_times(context, crl, true) == 0) return 0;
  context->current_crl = crl;  // still the list being checked, for the revocation step
  return 1;
}

int verify_cert_crl(X509_STORE_CTX* context, X509_CRL* crl, X509* x) {
  const int depth = context->error_depth;
  if (X509_CRL_find_revoked(crl, x->cert_info->serialNumber) != nullptr &&
      verify_report(context, VERIFY_CERT_REVOKED, depth, x) == 0) {
    return 0;
  }
  // No critical list extension is interpreted here, so the first one found is reported and its
  // answer ends the check.
  if ((context->params->flags & VF_IGNORE_CRITICAL) == 0) {
    const PTR_STACK* extensions = crl->crl->extensions;
    for (int i = 0; i < X509v3_get_ext_count(extensions); ++i) {
      if (X509_EXTENSION_get_critical(X509v3_get_ext(extensions, i)) != 0)
        return verify_report(context, VERIFY_UNHANDLED_CRITICAL_CRL_EXT, depth, x);
    }
  }
  return 1;
}
