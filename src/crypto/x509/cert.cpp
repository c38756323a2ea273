// The certificate record: its life cycle (callback, references, extra data), the names and
// digest a host reads, and the comparisons and lookups the trust store relies on.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/x509.h"
#include "crypto/x509/x509_internal.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// The pointer is cleared because the record can live on: decoding into it again runs this first,
// then frees and rebuilds subject_line.
void release_cache(X509* x) {
  X509_cache_release(x);
  CRYPTO_free(x->subject_line);
  x->subject_line = nullptr;
}

}  // namespace

int x509_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  X509* x = reinterpret_cast<X509*>(*value);
  switch (operation) {
    case OP_NEW_POST:
      x->subject_line = nullptr;
      x->signature_checked = 0;
      x->ext_flags = 0;
      // A path length of 0 is a valid X.509 limit, so both start at -1, which cannot be mistaken
      // for one.
      x->path_length = -1;
      x->proxy_path_length = -1;
      x->subject_key_id = nullptr;
      x->authority_key_id = nullptr;
      x->policy_cache = nullptr;
      x->aux = nullptr;
      return CRYPTO_init_ex_data(CRYPTO_EX_CLASS_X509, x, &x->ex_data);
    case OP_D2I_PRE:
      // A record decoded again answers for its new contents, not for what it held.
      release_cache(x);
      return 1;
    case OP_D2I_POST:
      CRYPTO_free(x->subject_line);
      // With a null buffer the text is allocated, and the record owns it until release_cache. If
      // it cannot be built, the whole decode fails.
      x->subject_line = X509_NAME_oneline(x->cert_info->subject, nullptr, 0);
      return x->subject_line != nullptr ? 1 : 0;
    case OP_FREE_POST:
      // Extra data goes first, while aux and the cached fields of x, which is passed along, are
      // still intact.
      CRYPTO_release_ex_data(CRYPTO_EX_CLASS_X509, x, &x->ex_data);
      X509_CERT_AUX_free(x->aux);
      x->aux = nullptr;
      release_cache(x);
      return 1;
    default:
      return 1;
  }
}

// Each reference taken here has to be matched by one X509_free.
int X509_up_ref(X509* certificate) { return KV_ADD_LOCKED(&certificate->references, 1, CRYPTO_LOCK_X509); }

// To be called after changing a field. The certificate and its inner cert_info each keep their own
// encoding, so both are marked; otherwise a later encoding or digest could reuse octets from
// before the change.
void X509_mark_modified(X509* certificate) {
  certificate->encoding.modified = 1;
  if (certificate->cert_info != nullptr) certificate->cert_info->encoding.modified = 1;
}

X509* X509_dup(X509* certificate) {
  return reinterpret_cast<X509*>(ASN1_item_dup(&X509_ITEM, reinterpret_cast<ASN1_VALUE*>(certificate)));
}

// The name still belongs to the certificate: it must not be freed, and it is valid only as long as
// the certificate is.
extern "C" KESTRAV_API X509_NAME* X509_get_subject_name(const X509* certificate) {
  if (certificate == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_GET_SUBJECT_NAME, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  return certificate->cert_info->subject;
}

// Borrowed from the certificate, as the subject name is.
extern "C" KESTRAV_API X509_NAME* X509_get_issuer_name(const X509* certificate) {
  if (certificate == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_GET_ISSUER_NAME, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  return certificate->cert_info->issuer;
}

// Over the kept encoding when the certificate was decoded and not changed since, so the
// fingerprint is the one every other tool computes from the same octets.
extern "C" KESTRAV_API int X509_digest(const X509* certificate, const EVP_MD* digest, unsigned char* out,
                                       unsigned int* out_length) {
  // No buffer size is passed in, so out must have room for the full output of the chosen digest.
  if (certificate == nullptr || digest == nullptr || out == nullptr) {
    KV_ERR(ERR_LIB_X509, X509_F_X509_DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ASN1_item_digest(&X509_ITEM, digest, reinterpret_cast<ASN1_VALUE*>(const_cast<X509*>(certificate)),
                          out, out_length);
}

// This is the certificate's own serial number, not a copy, so a change made through it calls for
// X509_mark_modified.
ASN1_INTEGER* X509_get_serialNumber(X509* certificate) { return certificate->cert_info->serialNumber; }

PTR_STACK* X509_get_extensions(X509* certificate) { return certificate->cert_info->extensions; }

// Gives the encoded number, one less than the usual name: a v3 certificate yields 2. The field is
// left out for v1, the default, hence 0 when it is absent.
long X509_get_version(const X509* certificate) {
  const ASN1_INTEGER* version = certificate->cert_info->version;
  return version != nullptr ? ASN1_INTEGER_get(version) : 0;
}

// The class has to be the one x509_callback uses to set up and release ex_data, or the registered
// functions would not run for certificates.
int X509_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn, CRYPTO_EX_DUP_FN dup_fn,
                          CRYPTO_EX_FREE_FN free_fn) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_CLASS_X509, argl, argp, new_fn, dup_fn, free_fn);
}

int X509_set_ex_data(X509* certificate, int index, void* value) {
  return CRYPTO_set_ex_data(&certificate->ex_data, index, value);
}

void* X509_get_ex_data(const X509* certificate, int index) {
  return CRYPTO_fetch_ex_data(&certificate->ex_data, index);
}

// The purpose checks are called for their side effect of filling in the fingerprints, and their
// results are not used. The sign of the result gives a consistent order for sorting, but says
// nothing about age or issuer.
int X509_cmp(X509* a, X509* b) {
  X509_check_purpose(a, -1, 0);
  X509_check_purpose(b, -1, 0);
  return std::memcmp(a->fingerprint, b->fingerprint, sizeof a->fingerprint);
}

// Issuer and serial number together identify a certificate. The names are compared only when the
// serials are equal, so 0 means that both match.
int X509_issuer_and_serial_cmp(const X509* a, const X509* b) {
  if (int d = ASN1_STRING_cmp(a->cert_info->serialNumber, b->cert_info->serialNumber); d != 0) return d;
  return X509_NAME_cmp(a->cert_info->issuer, b->cert_info->issuer);
}

// Compares issuer with issuer. It does not tell whether one certificate issued the other, which
// would need the issuer of one against the subject of the other.
int X509_issuer_name_cmp(const X509* a, const X509* b) {
  return X509_NAME_cmp(a->cert_info->issuer, b->cert_info->issuer);
}

int X509_subject_name_cmp(const X509* a, const X509* b) {
  return X509_NAME_cmp(a->cert_info->subject, b->cert_info->subject);
}

unsigned long X509_issuer_name_hash(X509* certificate) {
  return X509_NAME_hash(certificate->cert_info->issuer);
}

unsigned long X509_subject_name_hash(X509* certificate) {
  return X509_NAME_hash(certificate->cert_info->subject);
}

// Hashes the issuer's one-line text followed by the serial number's octets with MD5 and keeps the
// first four bytes. A failure returns 0, which callers cannot tell from a real hash of 0.
unsigned long X509_issuer_and_serial_hash(X509* certificate) {
  unsigned char md[16];
  unsigned long result = 0;
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  char* issuer = X509_NAME_oneline(certificate->cert_info->issuer, nullptr, 0);
  const ASN1_INTEGER* serial = certificate->cert_info->serialNumber;
  // The chain stops at the first step that fails, leaving result at 0, and the cleanup below runs
  // either way.
  if (issuer != nullptr && EVP_DigestInit_ex(&context, EVP_md5(), nullptr) != 0 &&
      EVP_DigestUpdate(&context, issuer, std::strlen(issuer)) != 0 &&
      EVP_DigestUpdate(&context, serial->data, static_cast<std::size_t>(serial->length)) != 0 &&
      EVP_DigestFinal_ex(&context, md, nullptr) != 0) {
    // The lowest byte comes first: a digest starting 01 02 03 04 gives 0x04030201. Each byte is
    // widened before its shift, since a large md[3] shifted as an int would reach the sign bit.
    result = (static_cast<unsigned long>(md[0]) | static_cast<unsigned long>(md[1]) << 8 |
              static_cast<unsigned long>(md[2]) << 16 | static_cast<unsigned long>(md[3]) << 24) &
             0xFFFFFFFFUL;
  }
  EVP_MD_CTX_cleanup(&context);
  CRYPTO_free(issuer);
  return result;
}

// Returns the first match without taking a reference. A null stack has count -1, so the loop is
// skipped and the result is null. Null entries are not allowed, as each one is dereferenced.
X509* X509_find_by_subject(const PTR_STACK* certificates, const X509_NAME* name) {
  for (int i = 0; i < PTR_STACK_count(certificates); ++i) {
    X509* x = static_cast<X509*>(PTR_STACK_value(certificates, i));
    if (X509_NAME_cmp(x->cert_info->subject, name) == 0) return x;
  }
  return nullptr;
}

// Works as X509_find_by_subject does, with the same borrowed result, but the serial and the issuer
// must both match.
X509* X509_find_by_issuer_and_serial(const PTR_STACK* certificates, const X509_NAME* issuer,
                                     const ASN1_INTEGER* serial) {
  for (int i = 0; i < PTR_STACK_count(certificates); ++i) {
    X509* x = static_cast<X509*>(PTR_STACK_value(certificates, i));
    if (ASN1_STRING_cmp(x->cert_info->serialNumber, serial) == 0 &&
        X509_NAME_cmp(x->cert_info->issuer, issuer) == 0) {
      return x;
    }
  }
  return nullptr;
}

// Reads a certificate and, if octets are left over, the auxiliary record that follows it.
X509* d2i_X509_AUX(X509** certificate, const unsigned char** cursor, long length) {
  const unsigned char* start = *cursor;
  X509* x = d2i_X509(certificate, cursor, length);
  if (x == nullptr) return nullptr;
  // The certificate decoder has moved the cursor past what it used: with length 1000 and a
  // certificate of 900 octets, 100 remain for the auxiliary part.
  const long remaining = length - (*cursor - start);
  if (remaining > 0 && d2i_X509_CERT_AUX(&x->aux, cursor, remaining) == nullptr) {
    X509_free(x);
    // The caller's variable may point to the record just freed, so it is cleared.
    if (certificate != nullptr) *certificate = nullptr;
    return nullptr;
  }
  return x;
}

// A null cursor only measures, a cursor to a null pointer allocates, and a cursor to a buffer
// writes there and moves past the output.
int i2d_X509_AUX(X509* certificate, unsigned char** cursor) {
  if (cursor != nullptr && *cursor == nullptr) {
    // One buffer for both parts: the allocating form of each would make its own.
    const int total = i2d_X509_AUX(certificate, nullptr);
    if (total <= 0) return total;
    auto* buffer = static_cast<unsigned char*>(KV_ALLOC(total));
    if (buffer == nullptr) return -1;
    unsigned char* p = buffer;
    // Writing advances p, so buffer still marks the start that the caller receives and must free.
    // A second pass of a different length is treated as failure, and *cursor stays null.
    if (i2d_X509_AUX(certificate, &p) != total) {
      CRYPTO_free(buffer);
      return -1;
    }
    *cursor = buffer;
    return total;
  }
  int length = i2d_X509(certificate, cursor);
  if (length <= 0 || certificate->aux == nullptr) return length;
  int more = i2d_X509_CERT_AUX(certificate->aux, cursor);
  // The result covers both parts, for example 900 + 100 = 1000. If the auxiliary part fails the
  // result is -1, although the certificate may already have been written.
  return more > 0 ? length + more : -1;
}

// The value passes through a local reference, so no pointer object is written as another
// type.
X509* d2i_X509_bio(BIO* channel, X509** certificate) {
  ASN1_VALUE* v = certificate != nullptr ? reinterpret_cast<ASN1_VALUE*>(*certificate) : nullptr;
  X509* result = reinterpret_cast<X509*>(ASN1_item_d2i_channel(&X509_ITEM, channel, &v));
  // Stored on failure too, so the caller's variable then becomes null instead of keeping its old
  // pointer.
  if (certificate != nullptr) *certificate = result;
  return result;
}

int i2d_X509_bio(BIO* channel, X509* certificate) {
  return ASN1_item_i2d_bio(&X509_ITEM, channel, reinterpret_cast<ASN1_VALUE*>(certificate));
}

// Uses the same local reference as d2i_X509_bio, and likewise sets the caller's variable to null
// on failure.
X509* d2i_X509_fp(std::FILE* file, X509** certificate) {
  ASN1_VALUE* v = certificate != nullptr ? reinterpret_cast<ASN1_VALUE*>(*certificate) : nullptr;
  X509* result = reinterpret_cast<X509*>(ASN1_item_d2i_fp(&X509_ITEM, file, &v));
  if (certificate != nullptr) *certificate = result;
  return result;
}

int i2d_X509_fp(std::FILE* file, X509* certificate) {
  return ASN1_item_i2d_fp(&X509_ITEM, file, reinterpret_cast<ASN1_VALUE*>(certificate));
}
