// Copies through the encoding: an independent value, whatever the item's structure.
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

// Encodes the value into a temporary buffer, decodes a new value from it and frees the buffer; a
// null value gives null. ASN1_item_dup lets the encoder allocate, while ASN1_dup first asks its
// encoder for the length.
ASN1_VALUE* ASN1_item_dup(const ASN1_ITEM* item, ASN1_VALUE* value) {
  if (value == nullptr) return nullptr;
  unsigned char* octets = nullptr;
  int length = ASN1_item_i2d(value, &octets, item);
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_DUP, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // Decoding advances p, so octets keeps the start for the free.
  const unsigned char* p = octets;
  ASN1_VALUE* copy = ASN1_item_d2i(nullptr, &p, length, item);
  CRYPTO_free(octets);
  return copy;
}

void* ASN1_dup(ASN1_ENCODE_FN encode, ASN1_D2I_FN decode, void* value) {
  if (value == nullptr) return nullptr;
  int length = encode(value, nullptr);
  // The bound keeps length + 10 below from overflowing an int.
  if (length < 0 || length > 0x7FFFFFFF - 10) return nullptr;
  unsigned char* octets = static_cast<unsigned char*>(KV_ALLOC(length + 10));
  if (octets == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_DUP, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  unsigned char* p = octets;
  void* copy = nullptr;
  // Decoding goes ahead only if the second pass returned and wrote the same length as the first;
  // otherwise copy stays null.
  if (encode(value, &p) == length && p - octets == length) {
    const unsigned char* q = octets;
    copy = decode(nullptr, &q, length);
  }
  CRYPTO_free(octets);
  return copy;
}
