// Decoding of primitive values: the contents of one element, BER's constructed strings
// joined into one buffer, and whole elements kept as they are.
#include <climits>

#include "crypto/asn1/codec.h"
#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"

namespace {

// Finds the end of an element whose contents start at *cursor: a definite one ends after
// length octets; an indefinite one where its end-of-contents marker matches, counting the
// indefinite elements nested in it.
int find_end(const unsigned char** cursor, long length, char indefinite) {
  if (indefinite == 0) {
    *cursor += length;
    return 1;
  }
  const unsigned char* p = *cursor;
  // Number of end markers still owed, counting the element itself. For contents 30 80 05 00 00 00
  // 00 00 it goes from 1 to 2 at 30 80, stays 2 over the NULL 05 00, and the two markers bring it
  // to 1 and 0.
  unsigned long open = 1;
  while (length > 0) {
    if (take_eoc(&p, length)) {
      length -= 2;
      if (--open == 0) break;
      continue;
    }
    const unsigned char* before = p;
    long content_length = 0;
    char nested_indefinite = 0;
    if (check_header(&content_length, nullptr, nullptr, &nested_indefinite, nullptr, &p, length, kNoTag, 0, 0,
                     nullptr) == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_FIND_END, ERR_R_NESTED_ASN1_ERROR);
      return 0;
    }
    // An indefinite element is entered, so that this loop also walks its contents. A definite one
    // is skipped whole, or zero octets inside it could be taken for a marker.
    if (nested_indefinite != 0) {
      ++open;
    } else {
      p += content_length;
    }
    length -= p - before;
  }
  if (open != 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_FIND_END, ASN1_R_MISSING_EOC);
    return 0;
  }
  *cursor = p;
  return 1;
}

// Appends length octets to the buffer and moves the cursor past them. The sum has to fit the int
// length of BUF_MEM, which is tested by subtraction so that the test itself does not overflow.
int collect_data(BUF_MEM* buffer, const unsigned char** cursor, long length) {
  if (length > INT_MAX - buffer->length ||
      BUF_MEM_grow(buffer, buffer->length + static_cast<int>(length)) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_COLLECT_DATA, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // BUF_MEM_grow has already raised buffer->length, so the new space starts length octets before
  // the end: 4 old and 3 new octets give length 7 and a copy to offset 4.
  std::memcpy(buffer->data + buffer->length - length, *cursor, static_cast<std::size_t>(length));
  *cursor += length;
  return 1;
}

// Joins the chunks of a constructed string. Each chunk must itself be primitive: strings
// nest one level only.
int collect(BUF_MEM* buffer, const unsigned char** cursor, long length, char indefinite) {
  // Contents 04 01 AA 04 02 BB CC give AA BB CC, with the chunk headers dropped.
  const unsigned char* p = *cursor;
  while (length > 0) {
    const unsigned char* before = p;
    if (take_eoc(&p, length)) {
      if (indefinite == 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_COLLECT, ASN1_R_UNEXPECTED_EOC);
        return 0;
      }
      indefinite = 0;
      break;
    }
    long chunk_length = 0;
    char chunk_constructed = 0;
    if (check_header(&chunk_length, nullptr, nullptr, nullptr, &chunk_constructed, &p, length, kNoTag, 0, 0,
                     nullptr) == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_COLLECT, ERR_R_NESTED_ASN1_ERROR);
      return 0;
    }
    if (chunk_constructed != 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_COLLECT, ASN1_R_NESTED_ASN1_STRING);
      return 0;
    }
    if (chunk_length > 0 && collect_data(buffer, &p, chunk_length) == 0) return 0;
    length -= p - before;
  }
  if (indefinite != 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_COLLECT, ASN1_R_MISSING_EOC);
    return 0;
  }
  *cursor = p;
  return 1;
}

// Contents to value. With free_content set the contents are a heap buffer that a string
// may take over (it then clears the flag).
int content_to_value(ASN1_VALUE** value, const unsigned char* content, long length, int type,
                     char* free_content, const ASN1_ITEM* item) {
  if (item->primitive != nullptr && item->primitive->from_content != nullptr) {
    return item->primitive->from_content(value, content, length, type, free_content, item);
  }
  ASN1_VALUE** target = value;
  ASN1_TYPE* any = nullptr;
  // An ANY value sits inside an ASN1_TYPE that also records which type was found. target then
  // points into it, so the cases below can fill either form.
  if (item->kind == ITEM_PRIMITIVE && item->type_info == ASN1_TAG_ANY) {
    any = reinterpret_cast<ASN1_TYPE*>(*value);
    if (any == nullptr) {
      any = ASN1_TYPE_new();
      if (any == nullptr) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ERR_R_MALLOC_FAILURE);
        return 0;
      }
      *value = reinterpret_cast<ASN1_VALUE*>(any);
    }
    // A different old type is reset first, so that the union is not read as the wrong kind; with
    // the same type the old value is reused.
    if (any->type != type) ASN1_TYPE_set(any, type, nullptr);
    target = &any->value.value;
  }
  bool ok = true;
  const unsigned char* p = content;
  switch (type) {
    case ASN1_TAG_OBJECT: {
      ASN1_OBJECT* object = reinterpret_cast<ASN1_OBJECT*>(*target);
      ok = c2i_ASN1_OBJECT(&object, &p, length) != nullptr;
      *target = reinterpret_cast<ASN1_VALUE*>(object);
      break;
    }
    case ASN1_TAG_NULL:
      if (length != 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ASN1_R_NULL_IS_WRONG_LENGTH);
        ok = false;
        break;
      }
      *target = reinterpret_cast<ASN1_VALUE*>(ASN1_NULL_marker());
      break;
    case ASN1_TAG_BOOLEAN:
      if (length != 1) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ASN1_R_BOOLEAN_IS_WRONG_LENGTH);
        ok = false;
        break;
      }
      // The octet is kept unchanged, so TRUE sent as FF is stored as 255. Outside an ASN1_TYPE the
      // int lives in the field itself and is written through store_int.
      if (any != nullptr) {
        any->value.boolean = content[0];
      } else {
        store_int(value, content[0]);
      }
      break;
    case ASN1_TAG_BIT_STRING: {
      ASN1_BIT_STRING* bits = reinterpret_cast<ASN1_BIT_STRING*>(*target);
      ok = c2i_ASN1_BIT_STRING(&bits, &p, length) != nullptr;
      *target = reinterpret_cast<ASN1_VALUE*>(bits);
      break;
    }
    case ASN1_TAG_INTEGER:
    case ASN1_TAG_NEG_INTEGER:
    case ASN1_TAG_ENUMERATED:
    case ASN1_TAG_NEG_ENUMERATED: {
      ASN1_INTEGER* integer = reinterpret_cast<ASN1_INTEGER*>(*target);
      ok = c2i_ASN1_INTEGER(&integer, &p, length) != nullptr;
      if (ok) integer->type = type | (integer->type & ASN1_TAG_NEGATIVE);
      *target = reinterpret_cast<ASN1_VALUE*>(integer);
      break;
    }
    default: {
      if (length > INT_MAX - 1) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ERR_R_MALLOC_FAILURE);
        ok = false;
        break;
      }
      ASN1_STRING* string = reinterpret_cast<ASN1_STRING*>(*target);
      if (string == nullptr) {
        string = ASN1_STRING_type_new(type);
        if (string == nullptr) {
          KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ERR_R_MALLOC_FAILURE);
          ok = false;
          break;
        }
        *target = reinterpret_cast<ASN1_VALUE*>(string);
      } else {
        string->type = type;
      }
      if (*free_content != 0) {
        // The joined buffer becomes the string's data, and the cleared flag tells primitive_decode
        // not to free it.
        CRYPTO_free(string->data);
        string->data = const_cast<unsigned char*>(content);
        string->length = static_cast<int>(length);
        *free_content = 0;
      } else if (ASN1_STRING_set(string, content, static_cast<int>(length)) == 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_EX_C2I, ERR_R_MALLOC_FAILURE);
        // *target has to be cleared along with this, or freeing the enclosing ASN1_TYPE below
        // would free the string twice.
        ASN1_STRING_free(string);
        *target = nullptr;
        ok = false;
      }
      break;
    }
  }
  // A half-filled ASN1_TYPE is given up as a whole, even one that the caller supplied.
  if (!ok && any != nullptr) {
    ASN1_TYPE_free(any);
    *value = nullptr;
  }
  return ok ? 1 : 0;
}

}  // namespace

int primitive_decode(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item,
                     int tag, int xclass, char optional, ASN1_TLC* context) {
  if (value == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ASN1_R_ILLEGAL_NULL);
    return 0;
  }
  int type;
  // For a multi-string the tag argument is the type that decode_mstring found, not an implicit
  // tag, so it is moved over.
  if (item->kind == ITEM_MSTRING) {
    type = tag;
    tag = kNoTag;
  } else {
    type = static_cast<int>(item->type_info);
  }
  const unsigned char* p = *cursor;
  if (type == ASN1_TAG_ANY) {
    // An ANY learns its type from the tag, which an implicit tag would hide. It also has no fixed
    // tag to compare, so nothing could show an optional one to be absent.
    if (tag >= 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ASN1_R_ILLEGAL_TAGGED_ANY);
      return 0;
    }
    if (optional != 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ASN1_R_ILLEGAL_OPTIONAL_ANY);
      return 0;
    }
    int found_class = 0;
    // This look only finds the type. p goes back to the header afterwards, and the second
    // check_header can take the result from the context.
    if (check_header(nullptr, &type, &found_class, nullptr, nullptr, &p, length, kNoTag, 0, 0, context) ==
        0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ERR_R_NESTED_ASN1_ERROR);
      return 0;
    }
    // Tag numbers of other classes do not name a universal type, so the element is kept undecoded.
    if (found_class != ASN1_CLASS_UNIVERSAL) {
      type = ASN1_TAG_OTHER;
    } else if (type == ASN1_TAG_EOC) {
      // Tag 0 is the end-of-contents marker, never a value (X.690, 8.1.5): kept as one, it
      // would be written back as a marker that ends the enclosing element.
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ASN1_R_UNEXPECTED_EOC);
      return 0;
    }
    p = *cursor;
  }
  // type decides how the contents are read, tag what the header must show. For an OCTET STRING
  // tagged [0] IMPLICIT, type is 4 while tag is 0.
  if (tag == kNoTag) {
    tag = type;
    xclass = ASN1_CLASS_UNIVERSAL;
  }
  long content_length = 0;
  char indefinite = 0;
  char constructed = 0;
  int answer = check_header(&content_length, nullptr, nullptr, &indefinite, &constructed, &p, length, tag,
                            xclass, optional, context);
  if (answer == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (answer == -1) return -1;

  const unsigned char* content;
  long content_size;
  char free_content = 0;
  BUF_MEM joined = {0, nullptr, 0};
  if (type == ASN1_TAG_SEQUENCE || type == ASN1_TAG_SET || type == ASN1_TAG_OTHER) {
    // The whole element is kept, header and all.
    if (type == ASN1_TAG_OTHER) {
      ASN1_tlc_clear(context);
    } else if (constructed == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ASN1_R_TYPE_NOT_CONSTRUCTED);
      return 0;
    }
    content = *cursor;
    // p is behind the header while content is in front of it, so the size covers both: 30 03 02 01
    // 05 gives 5.
    if (find_end(&p, content_length, indefinite) == 0) return 0;
    content_size = p - content;
  } else if (constructed != 0) {
    if (collect(&joined, &p, content_length, indefinite) == 0) {
      CRYPTO_free(joined.data);
      return 0;
    }
    int joined_length = joined.length;
    // One more octet for a terminating zero, which content_size leaves out. It also makes sure
    // that an empty value has a buffer.
    if (joined_length == INT_MAX || BUF_MEM_grow(&joined, joined_length + 1) == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_EX_PRIMITIVE, ERR_R_MALLOC_FAILURE);
      CRYPTO_free(joined.data);
      return 0;
    }
    joined.data[joined_length] = 0;
    content = reinterpret_cast<const unsigned char*>(joined.data);
    content_size = joined_length;
    free_content = 1;
  } else {
    content = p;
    content_size = content_length;
    p += content_length;
  }
  int ok = content_to_value(value, content, content_size, type, &free_content, item);
  // Still set when the value did not take the buffer over, as after a failed conversion.
  if (free_content != 0) CRYPTO_free(joined.data);
  if (ok == 0) return 0;
  *cursor = p;
  return 1;
}
