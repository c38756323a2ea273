// Signatures over an item's DER: checking one with a key, and making one. The value is
// encoded through the codec, so a record that keeps its received encoding (a certificate's
// body) is checked over exactly the octets its issuer signed.
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"
#include "crypto/x509/x509.h"

namespace {

// What is signed: a value with its item, or (the old style) with an encode routine.
struct Signed {
  const ASN1_ITEM* item;
  ASN1_ENCODE_FN routine;
  void* value;
};

// The encoding of the value, in a buffer the caller wipes and frees; null on failure.
unsigned char* encode(const Signed& what, int* length) {
  unsigned char* out = nullptr;
  if (what.item != nullptr) {
    *length = ASN1_item_i2d(static_cast<ASN1_VALUE*>(what.value), &out, what.item);
    if (*length > 0) return out;
    CRYPTO_free(out);
    return nullptr;
  }
  *length = what.routine(what.value, nullptr);
  if (*length <= 0) return nullptr;
  out = static_cast<unsigned char*>(KV_ALLOC(*length));
  unsigned char* p = out;
  if (out != nullptr && what.routine(what.value, &p) != *length) {
    CRYPTO_free(out);
    return nullptr;
  }
  return out;
}

void release(unsigned char* buffer, int length) {
  if (buffer == nullptr) return;
  CRYPTO_wipe(buffer, static_cast<std::size_t>(length));
  CRYPTO_free(buffer);
}

// The parameter a signature algorithm's identifier carries: none for the DSA and ECDSA
// forms, a NULL for the rest.
[[nodiscard]] bool set_identifier(X509_ALGOR* algor, const EVP_MD* digest, bool drop_ecdsa_parameter,
                                  int function) {
  if (algor == nullptr) return true;
  const int sig_nid = digest->sig_nid;
  const ASN1_OBJECT* object = OBJ_nid2obj(sig_nid);
  if (object == nullptr) {
    KV_ERR(ERR_LIB_ASN1, function, ASN1_R_UNKNOWN_OBJECT_TYPE);
    return false;
  }
  if (object->length == 0) {
    KV_ERR(ERR_LIB_ASN1, function, ASN1_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
    return false;
  }
  const bool no_parameter =
      sig_nid == NID_dsaWithSHA1 || (drop_ecdsa_parameter && sig_nid == NID_ecdsa_with_SHA1);
  if (X509_ALGOR_set0(algor, object, no_parameter ? 0 : ASN1_TAG_NULL, nullptr) == 0) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
    return false;
  }
  return true;
}

int verify(const Signed& what, const X509_ALGOR* algor, const ASN1_BIT_STRING* signature, EVP_PKEY* key,
           int function) {
  const char* name = algor != nullptr ? OBJ_nid2sn(OBJ_obj2nid(algor->algorithm)) : nullptr;
  const EVP_MD* digest = EVP_digest_by_name(name);
  if (digest == nullptr) {
    KV_ERR(ERR_LIB_ASN1, function, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
    return -1;
  }
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  if (EVP_DigestInit_ex(&context, digest, nullptr) == 0) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_EVP_LIB);
    return 0;
  }
  int length = 0;
  unsigned char* octets = encode(what, &length);
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
    EVP_MD_CTX_cleanup(&context);
    return -1;
  }
  int ok = EVP_DigestUpdate(&context, octets, static_cast<std::size_t>(length));
  release(octets, length);
  // Every octet of the BIT STRING is the signature; its unused-bit count is not looked at.
  if (ok == 0 || signature == nullptr ||
      EVP_VerifyFinal(&context, signature->data, static_cast<unsigned int>(signature->length), key) <= 0) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_EVP_LIB);
    EVP_MD_CTX_cleanup(&context);
    return 0;
  }
  EVP_MD_CTX_cleanup(&context);
  return 1;
}

int sign(const Signed& what, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* signature,
         EVP_PKEY* key, const EVP_MD* digest, bool drop_ecdsa_parameter, int function) {
  if (!set_identifier(algor1, digest, drop_ecdsa_parameter, function) ||
      !set_identifier(algor2, digest, drop_ecdsa_parameter, function)) {
    return 0;
  }
  int length = 0;
  unsigned char* octets = encode(what, &length);
  const int room = EVP_PKEY_size(key);
  auto* out = octets != nullptr && room > 0 ? static_cast<unsigned char*>(KV_ALLOC(room)) : nullptr;
  if (out == nullptr) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
    release(octets, length);
    return 0;
  }
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  unsigned int signature_length = 0;
  const bool ok = EVP_DigestInit_ex(&context, digest, nullptr) != 0 &&
                  EVP_DigestUpdate(&context, octets, static_cast<std::size_t>(length)) != 0 &&
                  EVP_SignFinal(&context, out, &signature_length, key) != 0;
  EVP_MD_CTX_cleanup(&context);
  release(octets, length);
  if (!ok) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_EVP_LIB);
    release(out, room);
    return 0;
  }
  ASN1_STRING_set0(signature, out, static_cast<int>(signature_length));
  signature->flags &= ~ASN1_STRING_FLAG_UNUSED_BITS;
  signature->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  return static_cast<int>(signature_length);
}

}  // namespace

int ASN1_item_verify(const ASN1_ITEM* item, const X509_ALGOR* algor, const ASN1_BIT_STRING* signature,
                     ASN1_VALUE* value, EVP_PKEY* key) {
  return verify({item, nullptr, value}, algor, signature, key, ASN1_F_ASN1_ITEM_VERIFY);
}

int ASN1_verify(ASN1_ENCODE_FN encode_value, const X509_ALGOR* algor, const ASN1_BIT_STRING* signature,
                void* value, EVP_PKEY* key) {
  return verify({nullptr, encode_value, value}, algor, signature, key, ASN1_F_ASN1_VERIFY);
}

int ASN1_item_sign(const ASN1_ITEM* item, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* signature,
                   ASN1_VALUE* value, EVP_PKEY* key, const EVP_MD* digest) {
  return sign({item, nullptr, value}, algor1, algor2, signature, key, digest, true, ASN1_F_ASN1_ITEM_SIGN);
}

// The old form keeps the NULL parameter of ecdsa-with-SHA1.
int ASN1_sign(ASN1_ENCODE_FN encode_value, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* signature,
              void* value, EVP_PKEY* key, const EVP_MD* digest) {
  return sign({nullptr, encode_value, value}, algor1, algor2, signature, key, digest, false,
              ASN1_F_ASN1_SIGN);
}

int X509_verify(X509* certificate, EVP_PKEY* key) {
  return ASN1_item_verify(&X509_CINF_ITEM, certificate->sig_alg, certificate->signature,
                          reinterpret_cast<ASN1_VALUE*>(certificate->cert_info), key);
}

int X509_sign(X509* certificate, EVP_PKEY* key, const EVP_MD* digest) {
  // The body changes (its signature algorithm at least), so the kept octets go.
  X509_mark_modified(certificate);
  return ASN1_item_sign(&X509_CINF_ITEM, certificate->cert_info->signature, certificate->sig_alg,
                        certificate->signature, reinterpret_cast<ASN1_VALUE*>(certificate->cert_info), key,
                        digest);
}
