// The text of a verification result code, exported for a host's report of a connection.
#include <kestrav/x509.h>

#include <climits>

#include "crypto/x509/store.h"

extern "C" KESTRAV_API const char* X509_verify_cert_error_string(long code) {
  // A number beyond int names no result: the text of an unknown code.
  if (code < INT_MIN || code > INT_MAX) return X509_verify_result_text(-1);
  return X509_verify_result_text(static_cast<int>(code));
}
