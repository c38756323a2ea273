// Decodes arbitrary octets as a certificate and, when they decode, asks every question
// the library asks of a certificate: the extension cache, the CA, issued-by and purpose
// answers, the names' one-line text (also into a small buffer), the name hashes, the
// digest, and the subject's key with the signature checked against it. The re-encoding
// must be the octets that were read. Inputs beyond the size cap are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/pkey/pkey.h"
#include "crypto/x509/x509.h"
#include "crypto/x509v3/x509v3.h"

namespace {

constexpr std::size_t kMaxInput = 16384;

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("x509_fuzz: %s", what);
  std::abort();
}

void show_name(const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (text == nullptr) finding("no one-line text");
  char small[24];
  if (X509_NAME_oneline(name, small, sizeof small) != small) finding("the small buffer was not used");
  if (std::strncmp(text, small, std::strlen(small)) != 0) finding("the small text is not a prefix");
  CRYPTO_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (EVP_add_signature_digests() == 0) finding("the signature digests could not be registered");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const unsigned char* p = data;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (x == nullptr) {
    if (ERR_peek_oldest_error() == 0) finding("a failed decode left no error");
    ERR_clear_queue();
    return 0;
  }
  const long consumed = p - data;
  X509_check_purpose(x, -1, 0);
  X509_check_ca(x);
  X509_check_issued(x, x);
  for (int purpose = 1; purpose <= 8; ++purpose) {
    X509_check_purpose(x, purpose, 0);
    X509_check_purpose(x, purpose, 1);
  }
  show_name(X509_get_subject_name(x));
  show_name(X509_get_issuer_name(x));
  X509_subject_name_hash(x);
  X509_issuer_and_serial_hash(x);
  unsigned char md[20];
  if (X509_digest(x, EVP_sha1(), md, nullptr) != 1) finding("no digest");
  if (std::memcmp(md, x->fingerprint, sizeof md) != 0) finding("the fingerprint is not the digest");
  if (EVP_PKEY* key = X509_get_pubkey(x)) {
    const int answer = X509_verify(x, key);
    if (answer < -1 || answer > 1) finding("a signature check gave no answer");
    EVP_PKEY_free(key);
  }
  unsigned char* out = nullptr;
  int length = i2d_X509(x, &out);
  if (length != consumed || std::memcmp(out, data, static_cast<std::size_t>(length)) != 0)
    finding("the certificate does not re-encode to the octets it was read from");
  CRYPTO_free(out);
  X509_free(x);
  ERR_clear_queue();
  return 0;
}
