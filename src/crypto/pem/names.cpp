// Which block names serve a reader that asks for a name.
#include <cstring>

#include "crypto/pem/pem.h"

namespace {

// Decides whether a block found under one name may serve a reader that asked for another. Equal
// names pass first; after that, some wanted names accept a few others. The relation runs one way:
// an RSA key block serves a reader of PEM_STRING_EVP_PKEY, but not the reverse.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

bool PEM_name_matches(const char* found, const char* wanted) {
  if (found == nullptr || wanted == nullptr) return false;
  if (same(found, wanted)) return true;
  if (same(wanted, PEM_STRING_EVP_PKEY)) {
    return same(found, PEM_STRING_PKCS8) || same(found, PEM_STRING_PKCS8INF) || same(found, PEM_STRING_RSA) ||
           same(found, PEM_STRING_DSA) || same(found, PEM_STRING_ECPRIVATEKEY);
  }
  if (same(wanted, PEM_STRING_X509)) return same(found, PEM_STRING_X509_OLD);
  if (same(wanted, PEM_STRING_X509_REQ)) return same(found, PEM_STRING_X509_REQ_OLD);
  if (same(wanted, PEM_STRING_X509_TRUSTED))
    return same(found, PEM_STRING_X509) || same(found, PEM_STRING_X509_OLD);
  if (same(wanted, PEM_STRING_PKCS7)) return same(found, PEM_STRING_X509);
  return false;
}
