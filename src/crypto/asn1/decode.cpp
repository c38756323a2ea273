// The decoding engine: items and templates. Lengths come from the input and are trusted
// only after check_header has held them against the octets that are really there.
#include "crypto/asn1/codec.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"

namespace {

// Turns encoded octets into records by walking item and template tables. item_decode picks a
// routine by the item's kind; the SEQUENCE and CHOICE routines call template_decode for their
// fields, which removes an EXPLICIT wrapper and comes back to item_decode through
// template_noexp_decode, so recursion follows the nesting of the data. The answers are 1 for
// decoded, 0 for an error and -1 for an optional element that is absent. The routines advance a
// local copy of the cursor and store it back once their element has been parsed. One ASN1_TLC
// context is passed down so that repeated looks at a header can share one read.
void add_error_data(const ASN1_TEMPLATE* field, const ASN1_ITEM* item) {
  const char* item_name = item->name != nullptr ? item->name : "";
  if (field != nullptr) {
    ERR_attach_strings(4, "Field=", field->name != nullptr ? field->name : "", ", Type=", item_name);
  } else {
    ERR_attach_strings(2, "Type=", item_name);
  }
}

// Before an existing record is filled again, the fields whose type depends on what was
// decoded before (the selected CHOICE alternative, the ANY DEFINED BY fields) are freed
// while the old selectors still say what they hold.
void release_variant_fields(ASN1_VALUE** value, const ASN1_ITEM* item) {
  if (item->kind == ITEM_CHOICE) {
    int selector = choice_selector(value, item);
    if (selector >= 0 && selector < item->template_count) {
      const ASN1_TEMPLATE* field = &item->templates[selector];
      template_free(field_of(value, field), field);
    }
    // Marks the record as empty, or a later free would follow the selector to the alternative just
    // released.
    set_choice_selector(value, -1, item);
    return;
  }
  for (long i = item->template_count - 1; i >= 0; --i) {
    const ASN1_TEMPLATE* field = &item->templates[i];
    if ((field->flags & TPL_ADB_MASK) == 0) continue;
    const ASN1_TEMPLATE* selected = select_template(value, field, false);
    if (selected != nullptr) {
      template_free(field_of(value, selected), selected);
    } else {
      // Nothing could have been decoded into it.
      *field_of(value, field) = nullptr;
    }
  }
}

// Decodes a string that may have one of several universal tags. type_info is a bit mask of the
// permitted tags here rather than a tag number. The header is only looked at through p;
// primitive_decode reads it again from the unmoved cursor, this time with the tag it must have.
int decode_mstring(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item,
                   char optional, ASN1_TLC* context) {
  const unsigned char* p = *cursor;
  int tag = 0;
  int xclass = 0;
  if (check_header(nullptr, &tag, &xclass, nullptr, nullptr, &p, length, kNoTag, 0, 1, context) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (xclass != ASN1_CLASS_UNIVERSAL) {
    if (optional != 0) return -1;
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_MSTRING_NOT_UNIVERSAL);
    return 0;
  }
  if ((ASN1_tag2bit(tag) & static_cast<unsigned long>(item->type_info)) == 0) {
    if (optional != 0) return -1;
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_MSTRING_WRONG_TAG);
    return 0;
  }
  return primitive_decode(value, cursor, length, item, tag, ASN1_CLASS_UNIVERSAL, 0, context) > 0 ? 1 : 0;
}

int decode_choice(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item,
                  char optional, ASN1_TLC* context, const ASN1_TEMPLATE** failed_field) {
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  // This runs before the record is created, so *value may still be null; decode_sequence makes the
  // same call only after the record exists.
  if (callback != nullptr && callback(OP_D2I_PRE, value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR);
    return 0;
  }
  if (*value != nullptr) {
    release_variant_fields(value, item);
  } else if (ASN1_item_ex_new(value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  const unsigned char* p = *cursor;
  long i = 0;
  for (; i < item->template_count; ++i) {
    const ASN1_TEMPLATE* field = &item->templates[i];
    // Each alternative is tried as optional, so a tag that does not fit gives -1 and leaves p in
    // place for the next one. If the first two do not fit and the third does, the loop stops with
    // i at 2, which becomes the selector.
    int answer = template_decode(field_of(value, field), &p, length, field, 1, context);
    if (answer == -1) continue;
    if (answer > 0) break;
    *failed_field = field;
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (i == item->template_count) {
    if (optional != 0) {
      // An absent optional CHOICE gives up its record, even one passed in by the caller.
      ASN1_item_ex_free(value, item);
      return -1;
    }
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_NO_MATCHING_CHOICE_TYPE);
    return 0;
  }
  set_choice_selector(value, static_cast<int>(i), item);
  *cursor = p;
  if (callback != nullptr && callback(OP_D2I_POST, value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR);
    return 0;
  }
  return 1;
}

int decode_sequence(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item,
                    int tag, int xclass, char optional, ASN1_TLC* context,
                    const ASN1_TEMPLATE** failed_field) {
  ASN1_AUX_CALLBACK callback = item->aux != nullptr ? item->aux->callback : nullptr;
  // Without an implicit tag the element must carry the universal SEQUENCE tag; otherwise the given
  // tag and class stand in its place.
  if (tag == kNoTag) {
    tag = ASN1_TAG_SEQUENCE;
    xclass = ASN1_CLASS_UNIVERSAL;
  }
  const unsigned char* p = *cursor;
  long remaining = 0;
  char open_ended = 0;
  char constructed = 0;
  int answer = check_header(&remaining, nullptr, nullptr, &open_ended, &constructed, &p, length, tag, xclass,
                            optional, context);
  if (answer == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (answer == -1) return -1;
  if (constructed == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
    return 0;
  }
  if (*value != nullptr) {
    release_variant_fields(value, item);
  } else if (ASN1_item_ex_new(value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (callback != nullptr && callback(OP_D2I_PRE, value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR);
    return 0;
  }
  long i = 0;
  for (; i < item->template_count; ++i) {
    // Chosen afresh for each field, because an ANY DEFINED BY field depends on a selector that may
    // just have been decoded.
    const ASN1_TEMPLATE* field = select_template(value, &item->templates[i], true);
    if (field == nullptr) return 0;
    // i stays at the first field with no octets left for it, and the second loop below carries on
    // from there.
    if (remaining == 0) break;
    const unsigned char* before = p;
    // Two zero octets can only close a SEQUENCE of indefinite length. Clearing open_ended records
    // that the marker has been taken, so it is not asked for again after the loop.
    if (take_eoc(&p, remaining)) {
      if (open_ended == 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_UNEXPECTED_EOC);
        return 0;
      }
      remaining -= p - before;
      open_ended = 0;
      break;
    }
    // The last field is always decoded as required, so that a present but malformed
    // final field is an error rather than an absent one.
    char field_optional = i == item->template_count - 1 ? 0 : static_cast<char>(field->flags & TPL_OPTIONAL);
    answer = template_decode(field_of(value, field), &p, remaining, field, field_optional, context);
    if (answer == 0) {
      *failed_field = field;
      return 0;
    }
    // The field is absent: p has not moved, and whatever a reused record held there is freed so
    // that it does not pass for decoded data.
    if (answer == -1) {
      template_free(field_of(value, field), field);
      continue;
    }
    // Counts header and contents: with 8 left, a 3-octet INTEGER such as 02 01 05 leaves 5.
    remaining -= p - before;
  }
  // An indefinite SEQUENCE whose fields were all tried still has its marker ahead. A definite one
  // must be used up exactly.
  if (open_ended != 0) {
    if (!take_eoc(&p, remaining)) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_MISSING_EOC);
      return 0;
    }
  } else if (remaining != 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_SEQUENCE_LENGTH_MISMATCH);
    return 0;
  }
  ASN1_tlc_clear(context);
  for (; i < item->template_count; ++i) {
    const ASN1_TEMPLATE* field = select_template(value, &item->templates[i], true);
    if (field == nullptr) return 0;
    if ((field->flags & TPL_OPTIONAL) == 0) {
      *failed_field = field;
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_FIELD_MISSING);
      return 0;
    }
    template_free(field_of(value, field), field);
  }
  // Needs the old *cursor as the start of the element, so it comes before the cursor is moved.
  if (encoding_save(value, *cursor, p - *cursor, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR);
    return 0;
  }
  *cursor = p;
  if (callback != nullptr && callback(OP_D2I_POST, value, item) == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR);
    return 0;
  }
  return 1;
}

// A field without an EXPLICIT wrapper: a SET OF or SEQUENCE OF, or one item with the
// field's implicit tag or none.
int template_noexp_decode(ASN1_VALUE** field, const unsigned char** cursor, long length,
                          const ASN1_TEMPLATE* tmpl, char optional, ASN1_TLC* context) {
  const unsigned long flags = tmpl->flags;
  const int xclass = static_cast<int>(flags & TPL_CLASS_MASK);
  const bool embed = (flags & TPL_EMBED) != 0;
  const unsigned char* p = *cursor;
  // SET OF and SEQUENCE OF share this branch. The elements are decoded one after another until the
  // contents run out or an end marker appears.
  if ((flags & TPL_STACK_MASK) != 0) {
    int list_tag;
    int list_class;
    if ((flags & TPL_IMPLICIT) != 0) {
      list_tag = static_cast<int>(tmpl->tag);
      list_class = xclass;
    } else {
      list_tag = (flags & TPL_SET_OF) != 0 ? ASN1_TAG_SET : ASN1_TAG_SEQUENCE;
      list_class = ASN1_CLASS_UNIVERSAL;
    }
    long remaining = 0;
    char open_ended = 0;
    int answer = check_header(&remaining, nullptr, nullptr, &open_ended, nullptr, &p, length, list_tag,
                              list_class, optional, context);
    if (answer == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ERR_R_NESTED_ASN1_ERROR);
      return 0;
    }
    if (answer == -1) return -1;
    PTR_STACK* list = reinterpret_cast<PTR_STACK*>(*field);
    if (list == nullptr) {
      list = PTR_STACK_new_null();
      if (list == nullptr) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ERR_R_MALLOC_FAILURE);
        return 0;
      }
      *field = reinterpret_cast<ASN1_VALUE*>(list);
    } else {
      // A reused list is emptied first, or the new elements would be added after the old ones.
      for (int i = 0; i < PTR_STACK_count(list); ++i) {
        ASN1_VALUE* element = static_cast<ASN1_VALUE*>(PTR_STACK_value(list, i));
        ASN1_item_ex_free(&element, tmpl->item);
      }
      PTR_STACK_zero(list);
    }
    while (remaining > 0) {
      const unsigned char* before = p;
      if (take_eoc(&p, remaining)) {
        if (open_ended == 0) {
          KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ASN1_R_UNEXPECTED_EOC);
          goto failed;
        }
        remaining -= p - before;
        open_ended = 0;
        break;
      }
      ASN1_VALUE* element = nullptr;
      // Elements carry their own tags and are never optional, so -1 is treated as a failure too.
      if (item_decode(&element, &p, remaining, tmpl->item, kNoTag, 0, 0, context, false) <= 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ERR_R_NESTED_ASN1_ERROR);
        goto failed;
      }
      remaining -= p - before;
      // Until the push succeeds the list does not own the element, so freeing the list would miss
      // it.
      if (PTR_STACK_push(list, element) == 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ERR_R_MALLOC_FAILURE);
        ASN1_item_ex_free(&element, tmpl->item);
        goto failed;
      }
    }
    if (open_ended != 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ASN1_R_MISSING_EOC);
      goto failed;
    }
  } else {
    int tag = kNoTag;
    int tag_class = 0;
    if ((flags & TPL_IMPLICIT) != 0) {
      tag = static_cast<int>(tmpl->tag);
      tag_class = xclass;
    }
    int answer = item_decode(field, &p, length, tmpl->item, tag, tag_class, optional, context, embed);
    if (answer == 0) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_NOEXP_D2I, ERR_R_NESTED_ASN1_ERROR);
      goto failed;
    }
    if (answer == -1) return -1;
  }
  *cursor = p;
  return 1;
failed:
  // Frees the elements or item decoded so far. Failures of the list header return earlier and
  // leave the field as it was.
  template_free(field, tmpl);
  return 0;
}

}  // namespace

// Decodes one item of any kind. Routines that can leave a half-filled record report through
// answer, so that their cleanup and error text sit in one place at the end.
int item_decode(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item, int tag,
                int xclass, char optional, ASN1_TLC* context, bool embed) {
  if (value == nullptr) return 0;
  const ASN1_TEMPLATE* failed_field = nullptr;
  int answer;
  switch (item->kind) {
    case ITEM_PRIMITIVE:
      // A primitive item with a template stands for that template, for example a SEQUENCE OF as a
      // type of its own. The template brings its own tagging, so a tag or optional flag from
      // outside is refused.
      if (item->templates != nullptr) {
        if (tag != kNoTag || optional != 0) {
          KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE);
          answer = 0;
          break;
        }
        return template_decode(value, cursor, length, item->templates, 0, context);
      }
      return primitive_decode(value, cursor, length, item, tag, xclass, optional, context);
    case ITEM_MSTRING:
      answer = decode_mstring(value, cursor, length, item, optional, context);
      break;
    case ITEM_EXTERN:
      if (item->external == nullptr || item->external->decode == nullptr) return 0;
      return item->external->decode(value, cursor, length, item, tag, xclass, optional, context);
    case ITEM_CHOICE:
      answer = decode_choice(value, cursor, length, item, optional, context, &failed_field);
      break;
    case ITEM_SEQUENCE:
    case ITEM_NDEF_SEQUENCE:
      answer = decode_sequence(value, cursor, length, item, tag, xclass, optional, context, &failed_field);
      break;
    default:
      return 0;
  }
  if (answer != 0) return answer;
  item_combine_free(value, item, embed);
  add_error_data(failed_field, item);
  return 0;
}

int ASN1_ITEM_EX_D2I(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item,
                     int tag, int xclass, char optional, ASN1_TLC* context) {
  return item_decode(value, cursor, length, item, tag, xclass, optional, context, false);
}

int template_decode(ASN1_VALUE** field, const unsigned char** cursor, long length, const ASN1_TEMPLATE* tmpl,
                    char optional, ASN1_TLC* context) {
  if (field == nullptr) return 0;
  if ((tmpl->flags & TPL_EXPLICIT) == 0)
    return template_noexp_decode(field, cursor, length, tmpl, optional, context);
  const unsigned char* p = *cursor;
  long inner_length = 0;
  char open_ended = 0;
  char constructed = 0;
  int answer = check_header(&inner_length, nullptr, nullptr, &open_ended, &constructed, &p, length,
                            static_cast<int>(tmpl->tag), static_cast<int>(tmpl->flags & TPL_CLASS_MASK),
                            optional, context);
  if (answer == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  if (answer == -1) return -1;
  if (constructed == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_EX_D2I, ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED);
    return 0;
  }
  const unsigned char* inner = p;
  // The wrapper is present, so its contents are required; optional applied to the outer tag only.
  if (template_noexp_decode(field, &p, inner_length, tmpl, 0, context) <= 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_EX_D2I, ERR_R_NESTED_ASN1_ERROR);
    return 0;
  }
  inner_length -= p - inner;
  if (open_ended != 0) {
    // For an indefinite wrapper inner_length began as all the octets available, so what is left
    // may reach beyond the wrapper; only the marker has to come next.
    if (!take_eoc(&p, inner_length)) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_EX_D2I, ASN1_R_MISSING_EOC);
      template_free(field, tmpl);
      return 0;
    }
  } else if (inner_length != 0) {
    // The wrapper must hold exactly one value: in A0 05 02 01 07 05 00 the INTEGER takes 3 of 5
    // octets, and the 2 left over are an error.
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TEMPLATE_EX_D2I, ASN1_R_EXPLICIT_LENGTH_MISMATCH);
    template_free(field, tmpl);
    return 0;
  }
  *cursor = p;
  return 1;
}

ASN1_VALUE* ASN1_item_d2i(ASN1_VALUE** value, const unsigned char** cursor, long length,
                          const ASN1_ITEM* item) {
  ASN1_VALUE* made = nullptr;
  if (value == nullptr) value = &made;
  ASN1_TLC context = {};
  // length is an upper bound: octets behind the element are no error here, and the caller can find
  // them by comparing *cursor with the end.
  if (item_decode(value, cursor, length, item, kNoTag, 0, 0, &context, false) > 0) return *value;
  // On failure the value is given up even when it was the caller's, so the caller must not go on
  // using another pointer to it.
  ASN1_item_ex_free(value, item);
  return nullptr;
}
