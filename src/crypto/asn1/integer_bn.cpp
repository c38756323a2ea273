// INTEGER and ENUMERATED records to and from big numbers.
#include <climits>

#include "crypto/asn1/asn1.h"
#include "crypto/bn/bn.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Converts between big numbers and records that hold a big-endian magnitude with the sign in the
// type. The four public functions only choose the type, the error code and the form of zero for
// from_bn and to_bn. Both fill the caller's object when given one and otherwise return a new one
// that the caller owns.
ASN1_STRING* from_bn(const BIGNUM* number, ASN1_STRING* value, int positive_type, bool zero_as_octet,
                     int function) {
  ASN1_STRING* result = value;
  if (result == nullptr) {
    result = ASN1_STRING_type_new(positive_type);
    if (result == nullptr) {
      KV_ERR(ERR_LIB_ASN1, function, ERR_R_NESTED_ASN1_ERROR);
      return nullptr;
    }
  }
  result->type = BN_is_negative(number) ? positive_type | ASN1_TAG_NEGATIVE : positive_type;
  int bits = BN_num_bits(number);
  // The division rounds down, so one octet is added for a partial one, and four more are spare.
  // Zero still gets room for the octet stored below.
  int size = bits == 0 ? 4 : bits / 8 + 1 + 4;
  if (result->length < size || result->data == nullptr) {
    void* grown = result->data != nullptr ? KV_RESIZE(result->data, size) : KV_ALLOC(size);
    if (grown == nullptr) {
      KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
      // Only a record made here is freed; the caller's stays with the caller.
      if (result != value) ASN1_STRING_free(result);
      return nullptr;
    }
    result->data = static_cast<unsigned char*>(grown);
  }
  result->length = BN_bn2bin(number, result->data);
  // BN_bn2bin writes no octets for zero. An INTEGER then gets a single 00, while an ENUMERATED
  // stays empty.
  if (result->length == 0 && zero_as_octet) {
    result->data[0] = 0;
    result->length = 1;
  }
  return result;
}

BIGNUM* to_bn(const ASN1_STRING* value, BIGNUM* number, int function) {
  BIGNUM* result = BN_bin2bn(value->data, value->length, number);
  if (result == nullptr) {
    KV_ERR(ERR_LIB_ASN1, function, ERR_R_BN_LIB);
    return nullptr;
  }
  if ((value->type & ASN1_TAG_NEGATIVE) != 0) BN_set_negative(result, 1);
  return result;
}

}  // namespace

ASN1_INTEGER* BN_to_ASN1_INTEGER(const BIGNUM* number, ASN1_INTEGER* value) {
  return from_bn(number, value, ASN1_TAG_INTEGER, true, ASN1_F_BN_TO_ASN1_INTEGER);
}

BIGNUM* ASN1_INTEGER_to_BN(const ASN1_INTEGER* value, BIGNUM* number) {
  return to_bn(value, number, ASN1_F_ASN1_INTEGER_TO_BN);
}

ASN1_ENUMERATED* BN_to_ASN1_ENUMERATED(const BIGNUM* number, ASN1_ENUMERATED* value) {
  return from_bn(number, value, ASN1_TAG_ENUMERATED, false, ASN1_F_BN_TO_ASN1_ENUMERATED);
}

BIGNUM* ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED* value, BIGNUM* number) {
  return to_bn(value, number, ASN1_F_ASN1_ENUMERATED_TO_BN);
}
