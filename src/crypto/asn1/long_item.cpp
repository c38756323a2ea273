// LONG and ZLONG: a long held in the record itself, whose item size is the value meaning
// "absent" (and is therefore never decoded).
#include "crypto/asn1/codec.h"
#include "crypto/bn/bn.h"
#include "crypto/err/err.h"

namespace {

constexpr long kMaxContentOctets = 4;

int long_create(ASN1_VALUE** value, const ASN1_ITEM* item) {
  store_long(value, item->size);
  return 1;
}

void long_reset(ASN1_VALUE** value, const ASN1_ITEM* item) { store_long(value, item->size); }

int long_to_content(ASN1_VALUE** value, unsigned char* out, int* /*type*/, const ASN1_ITEM* item) {
  long v = load_long(value);
  if (v == item->size) return -1;
  // The octets of a negative value are those of its one's complement, inverted.
  unsigned long bits = v < 0 ? ~static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  int bit_length = 0;
  for (unsigned long b = bits; b != 0; b >>= 1) ++bit_length;
  int octets = (bit_length + 7) / 8;
  // A bit length that fills whole octets leaves no room for the sign.
  int pad = (bit_length & 7) == 0 ? 1 : 0;
  if (out != nullptr) {
    if (pad != 0) *out++ = v < 0 ? 0xFF : 0x00;
    for (int i = octets - 1; i >= 0; --i) {
      unsigned char octet = static_cast<unsigned char>(bits & 0xFF);
      out[i] = v < 0 ? static_cast<unsigned char>(~octet) : octet;
      bits >>= 8;
    }
  }
  return octets + pad;
}

int long_from_content(ASN1_VALUE** value, const unsigned char* content, long length, int /*type*/,
                      char* /*free_content*/, const ASN1_ITEM* item) {
  if (length > kMaxContentOctets) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_LONG_C2I, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
    return 0;
  }
  bool negative = length > 0 && (content[0] & 0x80) != 0;
  unsigned long magnitude = 0;
  for (long i = 0; i < length; ++i) {
    magnitude = (magnitude << 8) | (negative ? static_cast<unsigned char>(~content[i]) : content[i]);
  }
  long v = negative ? -static_cast<long>(magnitude) - 1 : static_cast<long>(magnitude);
  if (v == item->size) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_LONG_C2I, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
    return 0;
  }
  store_long(value, v);
  return 1;
}

constexpr ASN1_PRIMITIVE_ROUTINES kLongRoutines = {
    .user_data = nullptr,
    .flags = 0,
    .create = long_create,
    .destroy = long_reset,
    .clear = long_reset,
    .from_content = long_from_content,
    .to_content = long_to_content,
};

constexpr ASN1_ITEM long_item(long absent, const char* name) {
  return ASN1_ITEM{.kind = ITEM_PRIMITIVE,
                   .type_info = ASN1_TAG_INTEGER,
                   .templates = nullptr,
                   .template_count = 0,
                   .aux = nullptr,
                   .primitive = &kLongRoutines,
                   .external = nullptr,
                   .size = absent,
                   .name = name};
}

}  // namespace

constexpr ASN1_ITEM LONG_ITEM = long_item(0x7FFFFFFF, "LONG");
constexpr ASN1_ITEM ZLONG_ITEM = long_item(0, "ZLONG");
