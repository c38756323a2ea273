// Encoding of primitive values. Lengths are computed by the same routine that writes, so
// that the measured size and the octets written cannot disagree.
#include <cstring>

#include "crypto/asn1/codec.h"
#include "crypto/objects/objects.h"

namespace {

constexpr int kOmitted = -1;
constexpr int kStreamed = -2;

// The contents of a value: their length, kOmitted when the value is not written, or
// kStreamed for contents that a streaming encoder supplies later. Writes at out when
// given. *type receives the type of a multi-string or ANY value.
int value_to_content(ASN1_VALUE** value, unsigned char* out, int* type, const ASN1_ITEM* item) {
  if (item->primitive != nullptr && item->primitive->to_content != nullptr) {
    return item->primitive->to_content(value, out, type, item);
  }
  const bool is_boolean_item = item->kind == ITEM_PRIMITIVE && item->type_info == ASN1_TAG_BOOLEAN;
  if (!is_boolean_item && *value == nullptr) return kOmitted;
  ASN1_VALUE** target = value;
  const ASN1_TYPE* any = nullptr;
  int utype;
  if (item->kind == ITEM_MSTRING) {
    utype = reinterpret_cast<const ASN1_STRING*>(*value)->type;
    *type = utype;
  } else if (item->type_info == ASN1_TAG_ANY) {
    any = reinterpret_cast<const ASN1_TYPE*>(*value);
    utype = any->type;
    *type = utype;
    target = const_cast<ASN1_VALUE**>(&any->value.value);
  } else {
    utype = *type;
  }
  // A value whose type was never set has no tag to be written under.
  if (utype < 0 && utype != ASN1_TAG_OTHER) return kOmitted;

  const unsigned char* content = nullptr;
  int length = 0;
  unsigned char octet = 0;
  switch (utype) {
    case ASN1_TAG_OBJECT: {
      const ASN1_OBJECT* object = reinterpret_cast<const ASN1_OBJECT*>(*target);
      if (object == nullptr) return kOmitted;
      content = object->data;
      length = object->data != nullptr ? object->length : 0;
      break;
    }
    case ASN1_TAG_NULL:
      break;
    case ASN1_TAG_BOOLEAN: {
      int v = any != nullptr ? any->value.boolean : load_int(value);
      if (v == -1) return kOmitted;
      if (any == nullptr) {
        // A default is not written: TRUE for a default-true item, FALSE for default-false.
        if (v != 0 && item->size > 0) return kOmitted;
        if (v == 0 && item->size == 0) return kOmitted;
      }
      octet = static_cast<unsigned char>(v);
      content = &octet;
      length = 1;
      break;
    }
    case ASN1_TAG_BIT_STRING: {
      const ASN1_BIT_STRING* bits = reinterpret_cast<const ASN1_BIT_STRING*>(*target);
      if (bits == nullptr) return kOmitted;
      return i2c_ASN1_BIT_STRING(bits, out != nullptr ? &out : nullptr);
    }
    case ASN1_TAG_INTEGER:
    case ASN1_TAG_NEG_INTEGER:
    case ASN1_TAG_ENUMERATED:
    case ASN1_TAG_NEG_ENUMERATED: {
      const ASN1_INTEGER* integer = reinterpret_cast<const ASN1_INTEGER*>(*target);
      if (integer == nullptr) return kOmitted;
      return i2c_ASN1_INTEGER(integer, out != nullptr ? &out : nullptr);
    }
    default: {
      const ASN1_STRING* string = reinterpret_cast<const ASN1_STRING*>(*target);
      if (string == nullptr) return kOmitted;
      if (item->size == static_cast<long>(TPL_NDEF) && (string->flags & ASN1_STRING_FLAG_NDEF) != 0) {
        return kStreamed;
      }
      content = string->data;
      length = string->length;
      break;
    }
  }
  if (out != nullptr && length > 0) std::memcpy(out, content, static_cast<std::size_t>(length));
  return length;
}

}  // namespace

int primitive_encode(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass) {
  int type = static_cast<int>(item->type_info);
  int length = value_to_content(value, nullptr, &type, item);
  if (length == kOmitted || length < kStreamed) return 0;
  // These contents hold their own header.
  const bool has_header = type == ASN1_TAG_SEQUENCE || type == ASN1_TAG_SET || type == ASN1_TAG_OTHER;
  int form = 0;
  if (length == kStreamed) {
    form = 2;
    length = 0;
  }
  if (tag == kNoTag) {
    tag = type;
    // A multi-string holds a negative INTEGER or ENUMERATED under the type with the sign
    // flag; its tag is the universal one it was found under. (An ANY keeps the tag itself
    // as its type, universal 258 included, so its type is its tag.)
    if (item->kind == ITEM_MSTRING && (type == ASN1_TAG_NEG_INTEGER || type == ASN1_TAG_NEG_ENUMERATED)) {
      tag = type & ~ASN1_TAG_NEGATIVE;
    }
  }
  int total = has_header ? length : ASN1_object_size(form, length, tag);
  if (total < 0) return -1;
  if (cursor != nullptr && *cursor != nullptr) {
    if (!has_header) ASN1_put_object(cursor, form, length, tag, xclass);
    value_to_content(value, *cursor, &type, item);
    if (form == 2) {
      ASN1_put_eoc(cursor);
    } else {
      *cursor += length;
    }
  }
  return total;
}
