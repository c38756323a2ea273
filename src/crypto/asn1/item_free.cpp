// Freeing values: every field from the last to the first, so that an ANY DEFINED BY field
// is freed while the selector that says what it holds still exists.
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"

// Takes a value apart by recursion: item_combine_free picks the work by item kind, template_free
// handles one field or a whole list and calls back for nested items, and primitive_free ends the
// descent. For a SEQUENCE the order is count, OP_FREE_PRE, kept encoding, fields, OP_FREE_POST and
// last the record's memory, so both callbacks still see the record. With embed set the memory
// stays, because it belongs to the enclosing record.
void item_combine_free(ASN1_VALUE** value, const ASN1_ITEM* item, bool embed) {
  if (value == nullptr) return;
  // Primitives pass even when *value reads as null: a BOOLEAN of 0 can look like that, yet must be
  // reset to item->size.
  if (item->kind != ITEM_PRIMITIVE && *value == nullptr) return;
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  switch (item->kind) {
    case ITEM_PRIMITIVE:
      if (item->templates != nullptr) {
        template_free(value, item->templates);
      } else {
        primitive_free(value, item);
      }
      return;
    case ITEM_MSTRING:
      primitive_free(value, item);
      return;
    case ITEM_EXTERN:
      if (item->external != nullptr && item->external->destroy != nullptr)
        item->external->destroy(value, item);
      return;
    case ITEM_CHOICE: {
      // On answer 2 the callback has done the freeing, so neither the record nor the reference is
      // touched here.
      if (callback != nullptr && callback(OP_FREE_PRE, value, item) == 2) return;
      int selector = choice_selector(value, item);
      // A selector of -1, as set on creation, means no alternative is held, and only the record
      // itself is freed.
      if (selector >= 0 && selector < item->template_count) {
        const ASN1_TEMPLATE* field = &item->templates[selector];
        template_free(field_of(value, field), field);
      }
      if (callback != nullptr) callback(OP_FREE_POST, value, item);
      if (!embed) {
        CRYPTO_free(*value);
        *value = nullptr;
      }
      return;
    }
    case ITEM_SEQUENCE:
    case ITEM_NDEF_SEQUENCE: {
      // While other holders remain only the count changes, and *value is not cleared. From 2 the
      // first call leaves 1 and returns here; the next reaches 0 and frees.
      if (item_refcount(value, -1, item) > 0) return;
      if (callback != nullptr && callback(OP_FREE_PRE, value, item) == 2) return;
      encoding_free(value, item);
      for (long i = item->template_count - 1; i >= 0; --i) {
        // Passing false keeps an unknown selector value from raising an error during a free; such
        // a field is skipped.
        const ASN1_TEMPLATE* field = select_template(value, &item->templates[i], false);
        if (field == nullptr) continue;
        template_free(field_of(value, field), field);
      }
      if (callback != nullptr) callback(OP_FREE_POST, value, item);
      if (!embed) {
        CRYPTO_free(*value);
        *value = nullptr;
      }
      return;
    }
    default:
      return;
  }
}

void ASN1_item_ex_free(ASN1_VALUE** value, const ASN1_ITEM* item) { item_combine_free(value, item, false); }

void ASN1_item_free(ASN1_VALUE* value, const ASN1_ITEM* item) { item_combine_free(&value, item, false); }

void template_free(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl) {
  if ((tmpl->flags & TPL_STACK_MASK) != 0) {
    PTR_STACK* stack = reinterpret_cast<PTR_STACK*>(*field);
    for (int i = 0; i < PTR_STACK_count(stack); ++i) {
      // The element is freed through a local copy of its pointer, so the stack holds stale
      // pointers until it is freed after the loop.
      ASN1_VALUE* element = static_cast<ASN1_VALUE*>(PTR_STACK_value(stack, i));
      ASN1_item_ex_free(&element, tmpl->item);
    }
    PTR_STACK_free(stack);
    *field = nullptr;
    return;
  }
  item_combine_free(field, tmpl->item, (tmpl->flags & TPL_EMBED) != 0);
}

void primitive_free(ASN1_VALUE** value, const ASN1_ITEM* item) {
  if (item->primitive != nullptr && item->primitive->destroy != nullptr) {
    item->primitive->destroy(value, item);
    return;
  }
  // The type_info of a multi-string is a mask, not a type, and could equal one of the tags below;
  // ASN1_TAG_UNDEF sends it to the string branch.
  int type = item->kind == ITEM_MSTRING ? ASN1_TAG_UNDEF : static_cast<int>(item->type_info);
  switch (type) {
    case ASN1_TAG_BOOLEAN:
      store_int(value, static_cast<int>(item->size));
      // Returns instead of breaking, since the pointer store at the end would overwrite the int
      // just written.
      return;
    case ASN1_TAG_OBJECT:
      ASN1_OBJECT_free(reinterpret_cast<const ASN1_OBJECT*>(*value));
      break;
    // The reference is null or the shared marker, so there is nothing to free.
    case ASN1_TAG_NULL:
      break;
    case ASN1_TAG_ANY:
      ASN1_TYPE_free(reinterpret_cast<ASN1_TYPE*>(*value));
      break;
    default:
      ASN1_STRING_free(reinterpret_cast<ASN1_STRING*>(*value));
      break;
  }
  *value = nullptr;
}
