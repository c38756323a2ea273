// The string record shared by every string-like type.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

// Manages the length-counted octet string that the text and time code builds on. A record owns its
// data buffer: ASN1_STRING_set copies into it, ASN1_STRING_set0 replaces it with one handed over
// by the caller, and ASN1_STRING_free releases buffer and record together. Copied contents are
// followed by a zero octet that length does not count.
ASN1_STRING* ASN1_STRING_type_new(int type) {
  ASN1_STRING* string = KV_ALLOC_RECORD(ASN1_STRING);
  if (string == nullptr) return nullptr;
  string->length = 0;
  string->type = type;
  string->data = nullptr;
  string->flags = 0;
  return string;
}

ASN1_STRING* ASN1_STRING_new() { return ASN1_STRING_type_new(ASN1_TAG_OCTET_STRING); }

void ASN1_STRING_free(ASN1_STRING* string) {
  if (string == nullptr) return;
  CRYPTO_free(string->data);
  CRYPTO_free(string);
}

int ASN1_STRING_set(ASN1_STRING* string, const void* data, int len) {
  if (len < 0) {
    if (data == nullptr) return 0;
    std::size_t n = std::strlen(static_cast<const char*>(data));
    if (n >= INT_MAX) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_SET, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    len = static_cast<int>(n);
  }
  // The len + 1 below must still fit in an int.
  if (len == INT_MAX) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_SET, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The buffer is resized only when the string grows past its present length: going from 10 octets
  // to 4 keeps it, while going back up to 8 resizes it.
  if (string->length < len || string->data == nullptr) {
    void* grown = string->data != nullptr ? KV_RESIZE(string->data, len + 1) : KV_ALLOC(len + 1);
    if (grown == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_SET, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    string->data = static_cast<unsigned char*>(grown);
  }
  string->length = len;
  // With null data only the length is set, and the caller fills in the octets and the zero after
  // them, as ASN1_TIME_to_generalizedtime does.
  if (data != nullptr) {
    if (len > 0) std::memcpy(string->data, data, static_cast<std::size_t>(len));
    string->data[len] = 0;
  }
  return 1;
}

void ASN1_STRING_set0(ASN1_STRING* string, void* data, int len) {
  CRYPTO_free(string->data);
  string->data = static_cast<unsigned char*>(data);
  string->length = len;
}

ASN1_STRING* ASN1_STRING_dup(const ASN1_STRING* string) {
  if (string == nullptr) return nullptr;
  ASN1_STRING* copy = ASN1_STRING_type_new(string->type);
  if (copy == nullptr) return nullptr;
  if (ASN1_STRING_set(copy, string->data, string->length) == 0) {
    ASN1_STRING_free(copy);
    return nullptr;
  }
  copy->flags = string->flags;
  return copy;
}

int ASN1_STRING_cmp(const ASN1_STRING* a, const ASN1_STRING* b) {
  // Length decides first, so this is not alphabetical order: "b" sorts before "aa". Contents come
  // next, and the type only separates strings with equal contents.
  int difference = a->length - b->length;
  if (difference != 0) return difference;
  if (a->length > 0) {
    difference = std::memcmp(a->data, b->data, static_cast<std::size_t>(a->length));
    if (difference != 0) return difference;
  }
  return a->type - b->type;
}

unsigned long ASN1_tag2bit(int tag) {
  static constexpr unsigned long kBits[31] = {
      0,
      0,
      0,
      ASN1_MASK_BIT_STRING,
      ASN1_MASK_OCTET_STRING,
      0,
      0,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UTF8STRING,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_SEQUENCE,
      0,
      ASN1_MASK_NUMERICSTRING,
      ASN1_MASK_PRINTABLESTRING,
      ASN1_MASK_T61STRING,
      ASN1_MASK_VIDEOTEXSTRING,
      ASN1_MASK_IA5STRING,
      ASN1_MASK_UTCTIME,
      ASN1_MASK_GENERALIZEDTIME,
      ASN1_MASK_GRAPHICSTRING,
      ASN1_MASK_VISIBLESTRING,
      ASN1_MASK_GENERALSTRING,
      ASN1_MASK_UNIVERSALSTRING,
      ASN1_MASK_UNKNOWN,
      ASN1_MASK_BMPSTRING,
  };
  // The index is the universal tag number, so 12 gives the UTF8String bit. A result of 0 means
  // either a tag without a bit or one out of range.
  if (tag < 0 || tag > 30) return 0;
  return kBits[tag];
}
