// BIGNUM fields: unsigned big-endian contents, with a leading zero octet whenever the top
// bit would otherwise read as a sign.
#include <climits>

#include "crypto/asn1/codec.h"
#include "crypto/bn/bn.h"
#include "crypto/err/err.h"

namespace {

// The item's size: 1 wipes the number before it is freed.
constexpr long kWipe = 1;

// The routines receive the field as an opaque ASN1_VALUE slot; for these items the slot holds the
// BIGNUM pointer itself, with no record around it.
BIGNUM* number_of(ASN1_VALUE** value) { return reinterpret_cast<BIGNUM*>(*value); }

int bn_create(ASN1_VALUE** value, const ASN1_ITEM*) {
  *value = reinterpret_cast<ASN1_VALUE*>(BN_new());
  return *value != nullptr ? 1 : 0;
}

// The slot is null afterwards, so a second call on it returns at once.
void bn_destroy(ASN1_VALUE** value, const ASN1_ITEM* item) {
  if (*value == nullptr) return;
  if ((item->size & kWipe) != 0) {
    BN_free_wiped(number_of(value));
  } else {
    BN_free(number_of(value));
  }
  *value = nullptr;
}

int bn_to_content(ASN1_VALUE** value, unsigned char* out, int* /*type*/, const ASN1_ITEM*) {
  if (*value == nullptr) return -1;
  const BIGNUM* number = number_of(value);
  // A bit count divisible by 8 means that the top bit of the first octet is set, or that the
  // number is zero. So 127 (7 bits) becomes 7F, 128 (8 bits) becomes 00 80, and zero (no bits, no
  // octets) becomes the single 00 that an INTEGER needs.
  int pad = (BN_num_bits(number) & 7) == 0 ? 1 : 0;
  int octets = BN_num_bytes(number);
  if (out != nullptr) {
    if (pad != 0) *out++ = 0;
    BN_bn2bin(number, out);
  }
  return pad + octets;
}

int bn_from_content(ASN1_VALUE** value, const unsigned char* content, long length, int /*type*/,
                    char* /*free_content*/, const ASN1_ITEM* item) {
  if (*value == nullptr && bn_create(value, item) == 0) return 0;
  // The length is compared with INT_MAX before the cast can cut it short. On failure the number is
  // freed even if the caller supplied it, and the slot is left null.
  if (length > INT_MAX || BN_bin2bn(content, static_cast<int>(length), number_of(value)) == nullptr) {
    bn_destroy(value, item);
    return 0;
  }
  return 1;
}

constexpr ASN1_PRIMITIVE_ROUTINES kBignumRoutines = {
    .user_data = nullptr,
    .flags = 0,
    .create = bn_create,
    .destroy = bn_destroy,
    .clear = nullptr,
    .from_content = bn_from_content,
    .to_content = bn_to_content,
};

// The size is not a record size here but the flag that bn_destroy tests; it is the only thing in
// which the two items behave differently.
constexpr ASN1_ITEM bignum_item(long size, const char* name) {
  return ASN1_ITEM{.kind = ITEM_PRIMITIVE,
                   .type_info = ASN1_TAG_INTEGER,
                   .templates = nullptr,
                   .template_count = 0,
                   .aux = nullptr,
                   .primitive = &kBignumRoutines,
                   .external = nullptr,
                   .size = size,
                   .name = name};
}

}  // namespace

constexpr ASN1_ITEM BIGNUM_ITEM = bignum_item(0, "BIGNUM");
constexpr ASN1_ITEM CBIGNUM_ITEM = bignum_item(kWipe, "BIGNUM");
