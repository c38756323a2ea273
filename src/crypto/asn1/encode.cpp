// The encoding engine: DER, with SET OF elements in sorted order. Every length is computed
// before anything is written, and sums are checked so that a huge value cannot wrap them.
#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/stack/stack.h"

namespace {

// Encodes a value by walking the item and template tables that describe it. ASN1_item_ex_i2d picks
// an encoder by item kind, and sequences, choices and templates call back into it for their parts.
// Results are lengths, with 0 for an absent value and a negative number for an error. Inside the
// engine a null cursor, or one that points to null, only measures, while a real one is written
// through and advanced. A header holds the length of what follows it, so contents are measured
// before they are written, and the value must not change between the two passes.
bool writing(unsigned char** cursor) { return cursor != nullptr && *cursor != nullptr; }

// Adds a part's length to a running total; false on an error or an int overflow.
bool add_length(int* total, int part) {
  // The room left is compared instead of the sum, which could itself overflow. The total starts at
  // 0 and grows only here, so the subtraction stays in range.
  if (part < 0 || part > INT_MAX - *total) return false;
  *total += part;
  return true;
}

// One element of a SET OF while it is sorted. The octets point into the shared scratch buffer and
// are not owned; the value is kept so that the stack can follow the sorted order.
struct EncodedElement {
  unsigned char* octets;
  int length;
  ASN1_VALUE* value;
};

// DER's order for SET OF (X.690, 11.6): octet by octet, a shorter encoding first when it
// is a prefix of the other.
bool der_less(const EncodedElement& a, const EncodedElement& b) {
  int common = a.length < b.length ? a.length : b.length;
  // memcmp compares unsigned octets, so 0x7F sorts before 0x80. An empty encoding has nothing in
  // common with the other and is ordered by length alone, ahead of a non-empty one.
  int difference = common > 0 ? std::memcmp(a.octets, b.octets, static_cast<std::size_t>(common)) : 0;
  if (difference != 0) return difference < 0;
  return a.length < b.length;
}

// Writes the elements of a list whose contents take content_length octets. A SET OF is
// sorted through a temporary buffer; with reorder the stack takes the written order too.
// False when an element fails or the temporary buffers cannot be had.
bool write_elements(PTR_STACK* list, unsigned char** cursor, int content_length, const ASN1_ITEM* item,
                    bool sort, bool reorder, int xclass) {
  int count = PTR_STACK_count(list);
  // A SEQUENCE OF keeps its stack order and fewer than two elements need no sorting, so these go
  // straight to the output without temporary memory.
  if (!sort || count < 2) {
    for (int i = 0; i < count; ++i) {
      ASN1_VALUE* element = static_cast<ASN1_VALUE*>(PTR_STACK_value(list, i));
      if (ASN1_item_ex_i2d(&element, cursor, item, kNoTag, xclass) < 0) return false;
    }
    return true;
  }
  // Keeps the byte count of the array within int, which the cast in the allocation relies on.
  if (static_cast<unsigned>(count) > INT_MAX / sizeof(EncodedElement)) return false;
  auto* elements = static_cast<EncodedElement*>(KV_ALLOC(static_cast<int>(count * sizeof(EncodedElement))));
  // At least one octet is requested, so that empty contents do not turn into a zero-sized
  // allocation.
  auto* scratch = static_cast<unsigned char*>(KV_ALLOC(content_length > 0 ? content_length : 1));
  if (elements == nullptr || scratch == nullptr) {
    CRYPTO_free(elements);
    CRYPTO_free(scratch);
    return false;
  }
  unsigned char* p = scratch;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // The start is recorded before the encoder moves p on, so the elements lie end to end in
    // scratch.
    elements[i].octets = p;
    elements[i].value = static_cast<ASN1_VALUE*>(PTR_STACK_value(list, i));
    elements[i].length = ASN1_item_ex_i2d(&elements[i].value, &p, item, kNoTag, xclass);
    ok = elements[i].length >= 0 && p - scratch <= content_length;
  }
  if (!ok) {
    CRYPTO_free(elements);
    CRYPTO_free(scratch);
    return false;
  }
  // Only the records move; the encodings stay where they are in scratch and are copied out in the
  // new order.
  std::sort(elements, elements + count, der_less);
  unsigned char* out = *cursor;
  for (int i = 0; i < count; ++i) {
    if (elements[i].length > 0)
      std::memcpy(out, elements[i].octets, static_cast<std::size_t>(elements[i].length));
    out += elements[i].length;
  }
  *cursor = out;
  // The stack changes only after every element has been encoded and copied, so a failure leaves
  // its order alone.
  if (reorder) {
    for (int i = 0; i < count; ++i) PTR_STACK_set(list, i, elements[i].value);
  }
  CRYPTO_free(elements);
  CRYPTO_free(scratch);
  return true;
}

int encode_sequence(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass) {
  int cached = 0;
  // A non-zero result means a stored encoding answers for the whole value: neither the callbacks
  // nor the fields are consulted.
  if (encoding_restore(&cached, cursor, value, item) != 0) return cached;
  if (tag == kNoTag) {
    tag = ASN1_TAG_SEQUENCE;
    // Only the class bits are replaced. The rest of xclass carries the request for the indefinite
    // form, which the fields still need.
    xclass = (xclass & ~static_cast<int>(TPL_CLASS_MASK)) | ASN1_CLASS_UNIVERSAL;
  }
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  if (callback != nullptr && callback(OP_I2D_PRE, value, item) == 0) return 0;
  int content_length = 0;
  for (long i = 0; i < item->template_count; ++i) {
    const ASN1_TEMPLATE* field = select_template(value, &item->templates[i], true);
    if (field == nullptr) return 0;
    int part = template_encode(field_of(value, field), nullptr, field, kNoTag, xclass);
    if (!add_length(&content_length, part)) return -1;
  }
  // The indefinite form needs both an item that permits it and a caller that asks for it.
  int form = item->kind == ITEM_NDEF_SEQUENCE && (xclass & static_cast<int>(TPL_NDEF)) != 0 ? 2 : 1;
  int total = ASN1_object_size(form, content_length, tag);
  // A measuring call ends here, so OP_I2D_PRE runs on both passes but OP_I2D_POST only after
  // writing.
  if (!writing(cursor) || total < 0) return total;
  ASN1_put_object(cursor, form, content_length, tag, xclass);
  for (long i = 0; i < item->template_count; ++i) {
    const ASN1_TEMPLATE* field = select_template(value, &item->templates[i], true);
    if (field == nullptr) return 0;
    if (template_encode(field_of(value, field), cursor, field, kNoTag, xclass) < 0) return -1;
  }
  // ASN1_object_size has already counted these two octets in total.
  if (form == 2) ASN1_put_eoc(cursor);
  if (callback != nullptr && callback(OP_I2D_POST, value, item) == 0) return 0;
  return total;
}

// A CHOICE has no header of its own: its encoding is that of the selected alternative.
int encode_choice(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int xclass) {
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  if (callback != nullptr && callback(OP_I2D_PRE, value, item) == 0) return 0;
  int selector = choice_selector(value, item);
  // A selector outside the table means that no alternative is set, and nothing is written.
  if (selector >= 0 && selector < item->template_count) {
    const ASN1_TEMPLATE* field = &item->templates[selector];
    return template_encode(field_of(value, field), cursor, field, kNoTag, xclass);
  }
  if (callback != nullptr) callback(OP_I2D_POST, value, item);
  return 0;
}

// With a null cursor this measures, and with a buffer it writes and advances. When the cursor
// points to null it allocates a buffer of the exact size, which passes to the caller with the
// cursor left at its start, not its end.
int flags_i2d(ASN1_VALUE* value, unsigned char** cursor, const ASN1_ITEM* item, int xclass) {
  if (cursor != nullptr && *cursor == nullptr) {
    int length = ASN1_item_ex_i2d(&value, nullptr, item, kNoTag, xclass);
    if (length <= 0) return length;
    unsigned char* buffer = static_cast<unsigned char*>(KV_ALLOC(length));
    if (buffer == nullptr) return -1;
    unsigned char* p = buffer;
    int written = ASN1_item_ex_i2d(&value, &p, item, kNoTag, xclass);
    // Both the returned length and the distance written must match the measurement before the
    // buffer is handed out.
    if (written != length || p - buffer != length) {
      CRYPTO_free(buffer);
      return -1;
    }
    *cursor = buffer;
    return length;
  }
  return ASN1_item_ex_i2d(&value, cursor, item, kNoTag, xclass);
}

}  // namespace

int ASN1_item_ex_i2d(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass) {
  // Primitives are exempt because a BOOLEAN lives in the slot itself, where FALSE can look like a
  // null pointer.
  if (item->kind != ITEM_PRIMITIVE && *value == nullptr) return 0;
  switch (item->kind) {
    case ITEM_PRIMITIVE:
      if (item->templates != nullptr) return template_encode(value, cursor, item->templates, tag, xclass);
      return primitive_encode(value, cursor, item, tag, xclass);
    case ITEM_MSTRING:
      // The type of a multi-string is known only by its tag, so a caller's tag is not passed on.
      return primitive_encode(value, cursor, item, kNoTag, xclass);
    case ITEM_EXTERN:
      if (item->external == nullptr || item->external->encode == nullptr) return -1;
      return item->external->encode(value, cursor, item, tag, xclass);
    case ITEM_CHOICE:
      return encode_choice(value, cursor, item, xclass);
    case ITEM_SEQUENCE:
    case ITEM_NDEF_SEQUENCE:
      return encode_sequence(value, cursor, item, tag, xclass);
    default:
      return -1;
  }
}

int template_encode(ASN1_VALUE** field, unsigned char** cursor, const ASN1_TEMPLATE* tmpl, int tag,
                    int xclass) {
  const unsigned long flags = tmpl->flags;
  int own_tag;
  int own_class;
  if ((flags & TPL_TAG_MASK) != 0) {
    // A field with its own tagging cannot take one from its caller as well.
    if (tag != kNoTag) return -1;
    own_tag = static_cast<int>(tmpl->tag);
    own_class = static_cast<int>(flags & TPL_CLASS_MASK);
  } else if (tag != kNoTag) {
    own_tag = tag;
    own_class = xclass & static_cast<int>(TPL_CLASS_MASK);
  } else {
    own_tag = kNoTag;
    own_class = 0;
  }
  // What passes down is only the request for the indefinite form.
  const int inner_flags = xclass & ~static_cast<int>(TPL_CLASS_MASK);
  const int form = (flags & TPL_NDEF) != 0 && (inner_flags & static_cast<int>(TPL_NDEF)) != 0 ? 2 : 1;

  if ((flags & TPL_STACK_MASK) != 0) {
    PTR_STACK* list = reinterpret_cast<PTR_STACK*>(*field);
    // A null list is absent and takes no octets, whereas an empty one still gets its header, such
    // as 30 00.
    if (list == nullptr) return 0;
    const bool is_set = (flags & TPL_SET_OF) != 0;
    int list_tag;
    int list_class;
    // An implicit tag replaces the list's own tag; an explicit one goes around it, and the list
    // keeps its universal tag.
    if (own_tag != kNoTag && (flags & TPL_EXPLICIT) == 0) {
      list_tag = own_tag;
      list_class = own_class;
    } else {
      list_tag = is_set ? ASN1_TAG_SET : ASN1_TAG_SEQUENCE;
      list_class = ASN1_CLASS_UNIVERSAL;
    }
    int content_length = 0;
    for (int i = 0; i < PTR_STACK_count(list); ++i) {
      ASN1_VALUE* element = static_cast<ASN1_VALUE*>(PTR_STACK_value(list, i));
      if (!add_length(&content_length,
                      ASN1_item_ex_i2d(&element, nullptr, tmpl->item, kNoTag, inner_flags))) {
        return -1;
      }
    }
    int list_length = ASN1_object_size(form, content_length, list_tag);
    if (list_length < 0) return -1;
    // With a low tag number, 5 octets of contents make a list of 7 and an explicit total of 9.
    int total = (flags & TPL_EXPLICIT) != 0 ? ASN1_object_size(form, list_length, own_tag) : list_length;
    if (total < 0 || !writing(cursor)) return total;
    if ((flags & TPL_EXPLICIT) != 0) ASN1_put_object(cursor, form, list_length, own_tag, own_class);
    ASN1_put_object(cursor, form, content_length, list_tag, list_class);
    if (!write_elements(list, cursor, content_length, tmpl->item, is_set,
                        (flags & TPL_SET_ORDER) == TPL_SET_ORDER, inner_flags)) {
      return -1;
    }
    // The first marker closes the list and the second the explicit wrapper around it.
    if (form == 2) {
      ASN1_put_eoc(cursor);
      if ((flags & TPL_EXPLICIT) != 0) ASN1_put_eoc(cursor);
    }
    return total;
  }

  if ((flags & TPL_EXPLICIT) != 0) {
    int inner = ASN1_item_ex_i2d(field, nullptr, tmpl->item, kNoTag, inner_flags);
    // An absent value gets no empty wrapper, and an error passes through unchanged.
    if (inner <= 0) return inner;
    int total = ASN1_object_size(form, inner, own_tag);
    if (total < 0 || !writing(cursor)) return total;
    ASN1_put_object(cursor, form, inner, own_tag, own_class);
    if (ASN1_item_ex_i2d(field, cursor, tmpl->item, kNoTag, inner_flags) < 0) return -1;
    if (form == 2) ASN1_put_eoc(cursor);
    return total;
  }
  return ASN1_item_ex_i2d(field, cursor, tmpl->item, own_tag, own_class | inner_flags);
}

int ASN1_item_i2d(ASN1_VALUE* value, unsigned char** cursor, const ASN1_ITEM* item) {
  return flags_i2d(value, cursor, item, 0);
}

int ASN1_item_stream_i2d(ASN1_VALUE* value, unsigned char** cursor, const ASN1_ITEM* item) {
  return flags_i2d(value, cursor, item, static_cast<int>(TPL_NDEF));
}
