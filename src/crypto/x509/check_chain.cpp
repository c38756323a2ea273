// The constraints on the certificates that came from the caller's side of the chain:
// critical extensions understood, proxies allowed, issuers that are CAs and a leaf that is
// not mistaken for one, the purpose, and the path-length limits.
#include "crypto/stack/stack.h"
#include "crypto/x509/verify_internal.h"
#include "crypto/x509v3/x509v3.h"
#include "platform/platform.h"

int verify_check_chain(X509_STORE_CTX* context) {
  const unsigned long flags = context->params->flags;
  const bool strict = (flags & VF_STRICT) != 0;
  const bool allow_proxies = (flags & VF_ALLOW_PROXY_CERTS) != 0 ||
                             platform::environment_variable("KESTRAV_ALLOW_PROXY_CERTS") != nullptr;
  const int purpose = context->params->purpose;
  int must_be_ca = -1;  // -1 either, 0 an end entity or proxy, 1 an issuer
  long proxy_path_length = 0;
  long plen = 0;
  for (int i = 0; i < context->untrusted_count; ++i) {
    X509* x = static_cast<X509*>(PTR_STACK_value(context->chain, i));
    X509_cache_extensions(x, true);
    const int ext = x->ext_flags;
    if ((flags & VF_IGNORE_CRITICAL) == 0 && (ext & EXT_FLAG_UNHANDLED_CRITICAL) != 0 &&
        verify_report(context, VERIFY_UNHANDLED_CRITICAL_EXT, i, x) == 0) {
      return 0;
    }
    const bool proxy = (ext & EXT_FLAG_PROXY) != 0;
    if (!allow_proxies && proxy && verify_report(context, VERIFY_PROXY_NOT_ALLOWED, i, x) == 0) return 0;

    const int r = X509_check_ca(x);
    int code = VERIFY_OK;
    if (must_be_ca == -1) {
      if (strict && r != 0 && r != 1) code = VERIFY_INVALID_CA;
    } else if (must_be_ca == 0) {
      if (r != 0) code = VERIFY_INVALID_NON_CA;
    } else if (r == 0 || (strict && r != 1)) {
      code = VERIFY_INVALID_CA;
    }
    if (code != VERIFY_OK && verify_report(context, code, i, x) == 0) return 0;

    if (purpose > 0) {
      const int p = X509_check_purpose(x, purpose, must_be_ca > 0 ? 1 : 0);
      if ((p == 0 || (strict && p != 1)) && verify_report(context, VERIFY_WRONG_PURPOSE, i, x) == 0) return 0;
    }

    const bool self_issued = (ext & EXT_FLAG_SELF_ISSUED) != 0;
    // Compared on the side of the small counts: a limit from the certificate may be as
    // large as a long holds.
    if (i > 1 && !self_issued && x->path_length != -1 && plen - proxy_path_length - 1 > x->path_length &&
        verify_report(context, VERIFY_PATH_TOO_LONG, i, x) == 0) {
      return 0;
    }
    if (!self_issued) ++plen;
    if (proxy) {
      if (x->proxy_path_length != -1 && x->proxy_path_length < i &&
          verify_report(context, VERIFY_PROXY_PATH_TOO_LONG, i, x) == 0) {
        return 0;
      }
      ++proxy_path_length;
      must_be_ca = 0;
    } else {
      must_be_ca = 1;
    }
  }
  return 1;
}
