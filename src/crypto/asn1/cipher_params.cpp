// Algorithm parameters as ASN.1 values: an OCTET STRING, or SEQUENCE { INTEGER, OCTET
// STRING }. The cipher layer sits beneath the codec, so it reaches these through the
// operations it is handed here rather than by calling up.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/item.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"

namespace {

// Stores cipher parameters in an ASN1_TYPE and reads them back, either as a bare OCTET STRING or
// as a SEQUENCE that pairs a number with octets. The setters build the complete new value first
// and hand it to ASN1_TYPE_set last, so a failure on the way leaves the old value in place. The
// getters check the stored type, copy what fits and return the full length, or -1. This record is
// the in-memory form of the pair, which the item table below opens to the general encoder and
// decoder.
struct IntOctetString {
  ASN1_INTEGER* number;
  ASN1_OCTET_STRING* octets;
};

// The order here is the order on the wire. With no flags set, both fields are required and keep
// their universal tags.
constexpr ASN1_TEMPLATE kIntOctetStringFields[] = {
    {.flags = 0,
     .tag = 0,
     .offset = offsetof(IntOctetString, number),
     .name = "num",
     .item = &ASN1_INTEGER_ITEM,
     .adb = nullptr},
    {.flags = 0,
     .tag = 0,
     .offset = offsetof(IntOctetString, octets),
     .name = "oct",
     .item = &ASN1_OCTET_STRING_ITEM,
     .adb = nullptr},
};

constexpr ASN1_ITEM kIntOctetStringItem = {
    .kind = ITEM_SEQUENCE,
    .type_info = ASN1_TAG_SEQUENCE,
    .templates = kIntOctetStringFields,
    .template_count = 2,
    .aux = nullptr,
    .primitive = nullptr,
    .external = nullptr,
    .size = sizeof(IntOctetString),
    .name = "asn1_int_oct",
};

// Copies up to max_length octets of the string; its whole length.
int copy_out(const ASN1_STRING* string, unsigned char* data, int max_length) {
  // A result above max_length tells the caller that the copy was cut short: a 20-octet string with
  // max_length 16 copies 16 and returns 20.
  const int n = string->length < max_length ? string->length : max_length;
  if (data != nullptr && n > 0) std::memcpy(data, string->data, static_cast<std::size_t>(n));
  return string->length;
}

constexpr EVP_CIPHER_PARAM_CODEC kCipherParams = {
    .set_octet_string = ASN1_TYPE_set_octetstring,
    .get_octet_string = ASN1_TYPE_get_octetstring,
    .set_int_octet_string = ASN1_TYPE_set_int_octetstring,
    .get_int_octet_string = ASN1_TYPE_get_int_octetstring,
};

}  // namespace

int ASN1_TYPE_set_octetstring(ASN1_TYPE* value, const unsigned char* data, int length) {
  if (value == nullptr || length < 0) return 0;
  ASN1_STRING* octets = ASN1_STRING_type_new(ASN1_TAG_OCTET_STRING);
  if (octets == nullptr) return 0;
  if (ASN1_STRING_set(octets, data, length) == 0) {
    ASN1_STRING_free(octets);
    return 0;
  }
  // data has already been copied, so it may point into the value replaced here. The new string
  // belongs to value from this call on.
  ASN1_TYPE_set(value, ASN1_TAG_OCTET_STRING, octets);
  return 1;
}

int ASN1_TYPE_get_octetstring(ASN1_TYPE* value, unsigned char* data, int max_length) {
  if (value == nullptr || value->type != ASN1_TAG_OCTET_STRING || value->value.string == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TYPE_GET_OCTETSTRING, ASN1_R_DATA_IS_WRONG);
    return -1;
  }
  return copy_out(value->value.string, data, max_length);
}

int ASN1_TYPE_set_int_octetstring(ASN1_TYPE* value, long number, const unsigned char* data, int length) {
  if (value == nullptr || length < 0) return 0;
  IntOctetString record{.number = ASN1_INTEGER_new(), .octets = ASN1_OCTET_STRING_new()};
  ASN1_STRING* sequence = nullptr;
  unsigned char* encoding = nullptr;
  int encoded = 0;
  if (record.number != nullptr && record.octets != nullptr && ASN1_INTEGER_set(record.number, number) != 0 &&
      ASN1_STRING_set(record.octets, data, length) != 0) {
    // For number 5 and octets AA BB this produces 30 07 02 01 05 04 02 AA BB: 3 octets of INTEGER
    // and 4 of OCTET STRING make the length 7.
    encoded = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(&record), &encoding, &kIntOctetStringItem);
  }
  ASN1_INTEGER_free(record.number);
  ASN1_OCTET_STRING_free(record.octets);
  if (encoded > 0) sequence = ASN1_STRING_type_new(ASN1_TAG_SEQUENCE);
  if (sequence == nullptr) {
    CRYPTO_free(encoding);
    return 0;
  }
  // The string takes over the encoding without a copy, so it must not be freed here.
  ASN1_STRING_set0(sequence, encoding, encoded);
  ASN1_TYPE_set(value, ASN1_TAG_SEQUENCE, sequence);
  return 1;
}

int ASN1_TYPE_get_int_octetstring(ASN1_TYPE* value, long* number, unsigned char* data, int max_length) {
  if (value == nullptr || value->type != ASN1_TAG_SEQUENCE || value->value.string == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TYPE_GET_INT_OCTETSTRING, ASN1_R_DATA_IS_WRONG);
    return -1;
  }
  // The string holds the whole element; the decoder says what is wrong inside it.
  const ASN1_STRING* sequence = value->value.string;
  const unsigned char* p = sequence->data;
  auto* record =
      reinterpret_cast<IntOctetString*>(ASN1_item_d2i(nullptr, &p, sequence->length, &kIntOctetStringItem));
  if (record == nullptr) return -1;
  int result = -1;
  // Octets left over after the SEQUENCE make the value wrong, and neither output is written then.
  if (p != sequence->data + sequence->length) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TYPE_GET_INT_OCTETSTRING, ASN1_R_DATA_IS_WRONG);
  } else {
    if (number != nullptr) *number = ASN1_INTEGER_get(record->number);
    result = copy_out(record->octets, data, max_length);
  }
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(record), &kIntOctetStringItem);
  return result;
}

void asn1_install_cipher_params() {
  // The table has static storage, so the cipher layer can keep the pointer; a repeated call
  // changes nothing.
  if (EVP_CIPHER_get_param_codec() != &kCipherParams) EVP_CIPHER_set_param_codec(&kCipherParams);
}
