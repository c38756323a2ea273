// Telling what a file of a certificate directory holds, for the naming tool: a DER
// certificate or revocation list, or the first of them in a PEM file.
#include "crypto/x509/rehash_read.h"

#include "crypto/evp/digest.h"
#include "crypto/x509/crl.h"
#include "crypto/x509/rehash_pem.h"
#include "crypto/x509/x509.h"

namespace {

// Takes x over and frees it whether or not the digest succeeds, so the caller must not touch it
// afterwards.
bool describe_certificate(X509* x, RehashObject* out) {
  out->is_crl = false;
  out->hash = X509_subject_name_hash(x);
  const bool ok = X509_digest(x, EVP_sha1(), out->fingerprint, nullptr) == 1;
  X509_free(x);
  return ok;
}

// The same contract as describe_certificate: crl is freed here on both outcomes, once the hash and
// the digest have been read from it.
bool describe_crl(X509_CRL* crl, RehashObject* out) {
  out->is_crl = true;
  out->hash = X509_NAME_hash(crl->crl->issuer);
  const bool ok = ASN1_item_digest(&X509_CRL_ITEM, EVP_sha1(), reinterpret_cast<ASN1_VALUE*>(crl),
                                   out->fingerprint, nullptr) == 1;
  X509_CRL_free(crl);
  return ok;
}

}  // namespace

bool rehash_identify(const char* path, const unsigned char* bytes, std::size_t length, RehashObject* out) {
  // An empty file holds no object, and the upper bound keeps the casts to long below in range
  // where long has 32 bits.
  if (length == 0 || length > 0x7FFFFFFF) return false;
  const unsigned char* p = bytes;
  // The object must fill the file: a 98-byte certificate in a 100-byte file leaves p two short of
  // the end and is dropped.
  if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(length)); x != nullptr && p == bytes + length)
    return describe_certificate(x, out);
  else
    X509_free(x);
  // The certificate attempt may have moved p.
  p = bytes;
  if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(length));
      crl != nullptr && p == bytes + length)
    return describe_crl(crl, out);
  else
    X509_CRL_free(crl);
  X509* x = nullptr;
  X509_CRL* crl = nullptr;
  if (!rehash_read_pem(path, &x, &crl)) return false;
  return x != nullptr ? describe_certificate(x, out) : describe_crl(crl, out);
}
