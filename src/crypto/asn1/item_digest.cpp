// Digests of DER encodings: of a value by its item, and (exported) by an old-style
// encoder.
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"

// Encodes a value into a heap buffer, hashes the whole buffer with one EVP_Digest call and frees
// it, giving 1 for success and 0 for failure. The item version has the encoder allocate the
// buffer; ASN1_digest runs its encoder twice, once for the length and once to write.
int ASN1_item_digest(const ASN1_ITEM* item, const EVP_MD* digest, ASN1_VALUE* value, unsigned char* out,
                     unsigned int* out_length) {
  unsigned char* octets = nullptr;
  int length = ASN1_item_i2d(value, &octets, item);
  if (octets == nullptr) return 0;
  int ok = EVP_Digest(octets, static_cast<std::size_t>(length), out, out_length, digest, nullptr);
  CRYPTO_free(octets);
  return ok != 0 ? 1 : 0;
}

extern "C" KESTRAV_API int ASN1_digest(ASN1_ENCODE_FN encode, const EVP_MD* digest, void* value,
                                       unsigned char* out, unsigned int* out_length) {
  // value is not tested here but goes to the encoder as it is.
  if (encode == nullptr || digest == nullptr || out == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  int length = encode(value, nullptr);
  // An empty encoding is treated as a failure too.
  if (length <= 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DIGEST, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  unsigned char* octets = static_cast<unsigned char*>(KV_ALLOC(length));
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DIGEST, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  unsigned char* p = octets;
  int ok = 0;
  // Both the returned length and the cursor's movement must match the first pass. If 20 octets
  // were announced and 18 written, the digest would cover 2 octets that were never set.
  if (encode(value, &p) == length && p - octets == length) {
    ok = EVP_Digest(octets, static_cast<std::size_t>(length), out, out_length, digest, nullptr);
  } else {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DIGEST, ERR_R_NESTED_ASN1_ERROR);
  }
  CRYPTO_free(octets);
  return ok != 0 ? 1 : 0;
}
