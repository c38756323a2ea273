// Creating values from their items, and clearing fields to "no value".
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"

namespace {

// Builds values with their required parts in place: ASN1_ITEM_EX_COMBINE_NEW makes a record,
// template_new fills each field and calls back for nested items, and primitive_new makes the
// leaves. Optional fields are only cleared, and required lists start as empty stacks. Records
// begin zeroed so that a half-built one can be handed to item_combine_free on failure. The clear
// functions neither allocate nor free. Sizes must be from 1 to 0x7FFFFFFF, since the allocator is
// given an int.
ASN1_VALUE* zeroed_record(long size) {
  if (size <= 0 || size > 0x7FFFFFFF) return nullptr;
  void* record = KV_ALLOC(static_cast<int>(size));
  if (record != nullptr) std::memset(record, 0, static_cast<std::size_t>(size));
  return static_cast<ASN1_VALUE*>(record);
}

}  // namespace

// Returns 1, or 0 after queuing an error and freeing what was built. With embed set, *value must
// already refer to the enclosing record, which is filled in place and survives a failure.
int ASN1_ITEM_EX_COMBINE_NEW(ASN1_VALUE** value, const ASN1_ITEM* item, int embed) {
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  int reason = ERR_R_MALLOC_FAILURE;
  switch (item->kind) {
    case ITEM_EXTERN:
      // Without a create routine this succeeds and leaves *value as it was.
      if (item->external != nullptr && item->external->create != nullptr &&
          item->external->create(value, item) == 0) {
        goto failed;
      }
      return 1;
    case ITEM_PRIMITIVE:
      if (item->templates != nullptr) {
        // An item that is just one template has no record of its own; the template's value is the
        // item's value.
        if (template_new(value, item->templates) == 0) goto failed;
        return 1;
      }
      [[fallthrough]];
    case ITEM_MSTRING:
      if (primitive_new(value, item) == 0) goto failed;
      return 1;
    case ITEM_CHOICE: {
      if (callback != nullptr) {
        int answer = callback(OP_NEW_PRE, value, item);
        if (answer == 0) {
          reason = ASN1_R_AUX_ERROR;
          goto failed;
        }
        // The callback has made the value itself, so the allocation and OP_NEW_POST are both
        // skipped.
        if (answer == 2) return 1;
      }
      if (embed == 0) {
        *value = zeroed_record(item->size);
        if (*value == nullptr) goto failed;
      }
      // The zeroed selector would name templates[0], so -1 is stored to say that no alternative is
      // chosen.
      set_choice_selector(value, -1, item);
      if (callback != nullptr && callback(OP_NEW_POST, value, item) == 0) {
        reason = ASN1_R_AUX_ERROR;
        goto failed;
      }
      return 1;
    }
    case ITEM_SEQUENCE:
    case ITEM_NDEF_SEQUENCE: {
      if (callback != nullptr) {
        int answer = callback(OP_NEW_PRE, value, item);
        if (answer == 0) {
          reason = ASN1_R_AUX_ERROR;
          goto failed;
        }
        if (answer == 2) return 1;
      }
      if (embed == 0) {
        *value = zeroed_record(item->size);
        if (*value == nullptr) goto failed;
      }
      // The count and the cache are set before the fields, because a failing field leads to
      // item_combine_free, which uses both. A count of 1 drops to 0 there, and the record is
      // freed.
      item_refcount(value, 0, item);
      encoding_init(value, item);
      for (long i = 0; i < item->template_count; ++i) {
        const ASN1_TEMPLATE* field = &item->templates[i];
        // When one field fails, those after it are still zero from zeroed_record, so the cleanup
        // finds no stray pointers in them.
        if (template_new(field_of(value, field), field) == 0) goto failed;
      }
      if (callback != nullptr && callback(OP_NEW_POST, value, item) == 0) {
        reason = ASN1_R_AUX_ERROR;
        goto failed;
      }
      return 1;
    }
    default:
      break;
  }
failed:
  KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_COMBINE_NEW, reason);
  item_combine_free(value, item, embed != 0);
  return 0;
}

int ASN1_item_ex_new(ASN1_VALUE** value, const ASN1_ITEM* item) {
  return ASN1_ITEM_EX_COMBINE_NEW(value, item, 0);
}

ASN1_VALUE* ASN1_item_new(const ASN1_ITEM* item) {
  ASN1_VALUE* value = nullptr;
  if (ASN1_item_ex_new(&value, item) == 0) return nullptr;
  return value;
}

int template_new(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl) {
  // Tested before the stack flags, so an optional list starts null, meaning absent, while a
  // required one gets an empty stack.
  if ((tmpl->flags & TPL_OPTIONAL) != 0) {
    template_clear(field, tmpl);
    return 1;
  }
  // The selector decides which template applies, and it has no meaningful value yet, so the field
  // stays null.
  if ((tmpl->flags & TPL_ADB_MASK) != 0) {
    *field = nullptr;
    return 1;
  }
  if ((tmpl->flags & TPL_STACK_MASK) != 0) {
    PTR_STACK* stack = PTR_STACK_new_null();
    if (stack == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NEW, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    *field = reinterpret_cast<ASN1_VALUE*>(stack);
    return 1;
  }
  return ASN1_ITEM_EX_COMBINE_NEW(field, tmpl->item, (tmpl->flags & TPL_EMBED) != 0 ? 1 : 0);
}

void template_clear(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl) {
  // For a list, item describes the elements and not the field. Clearing a SEQUENCE OF BOOLEAN
  // through it would store an int where the stack pointer belongs. An ANY DEFINED BY field has adb
  // in place of item.
  if ((tmpl->flags & (TPL_ADB_MASK | TPL_STACK_MASK)) != 0) {
    *field = nullptr;
  } else {
    ASN1_item_clear(field, tmpl->item);
  }
}

// Whatever the field referred to is not released, so a caller that owns it must free it first.
void ASN1_item_clear(ASN1_VALUE** value, const ASN1_ITEM* item) {
  switch (item->kind) {
    case ITEM_EXTERN:
      if (item->external != nullptr && item->external->clear != nullptr) {
        item->external->clear(value, item);
      } else {
        *value = nullptr;
      }
      return;
    case ITEM_PRIMITIVE:
      if (item->templates != nullptr) {
        template_clear(value, item->templates);
        return;
      }
      if (item->primitive != nullptr && item->primitive->clear != nullptr) {
        item->primitive->clear(value, item);
        return;
      }
      // A BOOLEAN lives in the field as an int, so it gets its default value and not a null
      // pointer.
      if (item->type_info == ASN1_TAG_BOOLEAN) {
        store_int(value, static_cast<int>(item->size));
        return;
      }
      *value = nullptr;
      return;
    default:
      *value = nullptr;
      return;
  }
}

int primitive_new(ASN1_VALUE** value, const ASN1_ITEM* item) {
  if (item->primitive != nullptr && item->primitive->create != nullptr)
    return item->primitive->create(value, item);
  // A multi-string allows several types, so the new string is left with ASN1_TAG_UNDEF until one
  // is chosen.
  if (item->kind == ITEM_MSTRING) {
    ASN1_STRING* string = ASN1_STRING_type_new(ASN1_TAG_UNDEF);
    if (string == nullptr) return 0;
    *value = reinterpret_cast<ASN1_VALUE*>(string);
    return 1;
  }
  switch (item->type_info) {
    // A required OBJECT IDENTIFIER starts as the table's object for NID_UNDEF, not as null; the
    // const_cast only makes it fit the reference.
    case ASN1_TAG_OBJECT:
      *value = reinterpret_cast<ASN1_VALUE*>(const_cast<ASN1_OBJECT*>(OBJ_nid2obj(NID_UNDEF)));
      return 1;
    case ASN1_TAG_BOOLEAN:
      store_int(value, static_cast<int>(item->size));
      return 1;
    // The marker is not null, so a NULL that is present can be told from an absent one.
    case ASN1_TAG_NULL:
      *value = reinterpret_cast<ASN1_VALUE*>(ASN1_NULL_marker());
      return 1;
    case ASN1_TAG_ANY: {
      ASN1_TYPE* any = ASN1_TYPE_new();
      if (any == nullptr) return 0;
      *value = reinterpret_cast<ASN1_VALUE*>(any);
      return 1;
    }
    // For the remaining primitives type_info is the string type itself.
    default: {
      ASN1_STRING* string = ASN1_STRING_type_new(static_cast<int>(item->type_info));
      if (string == nullptr) return 0;
      *value = reinterpret_cast<ASN1_VALUE*>(string);
      return 1;
    }
  }
}
