// The engine's own helpers, shared by its new, free, decode and encode halves.
#pragma once

#include <cstring>

#include "crypto/asn1/item.h"

// BOOLEAN and LONG values live in the field itself; bytes are copied so that a field of
// pointer size holding an int or a long is never read through the wrong type.
inline int load_int(ASN1_VALUE** field) {
  int v;
  std::memcpy(&v, field, sizeof v);
  return v;
}
inline void store_int(ASN1_VALUE** field, int v) { std::memcpy(field, &v, sizeof v); }
inline long load_long(ASN1_VALUE** field) {
  long v;
  std::memcpy(&v, field, sizeof v);
  return v;
}
inline void store_long(ASN1_VALUE** field, long v) { std::memcpy(field, &v, sizeof v); }

inline unsigned char* record_bytes(ASN1_VALUE* record) { return reinterpret_cast<unsigned char*>(record); }

// The reference of a field: inside the record, or the record's own for TPL_EMBED.
inline ASN1_VALUE** field_of(ASN1_VALUE** record, const ASN1_TEMPLATE* field) {
  if ((field->flags & TPL_EMBED) != 0) return record;
  return reinterpret_cast<ASN1_VALUE**>(record_bytes(*record) + field->offset);
}

int choice_selector(ASN1_VALUE** record, const ASN1_ITEM* item);
void set_choice_selector(ASN1_VALUE** record, int selector, const ASN1_ITEM* item);

// Reference counts: op 0 sets the count to 1; another op is added under the item's lock
// and the new count returned. An item without a count always answers 0.
int item_refcount(ASN1_VALUE** record, int op, const ASN1_ITEM* item);

void encoding_init(ASN1_VALUE** record, const ASN1_ITEM* item);
void encoding_free(ASN1_VALUE** record, const ASN1_ITEM* item);
[[nodiscard]] int encoding_save(ASN1_VALUE** record, const unsigned char* octets, long length,
                                const ASN1_ITEM* item);
// 1 with the cached length in *length (and the octets written at *cursor when given), 0
// when there is no usable cache.
int encoding_restore(int* length, unsigned char** cursor, ASN1_VALUE** record, const ASN1_ITEM* item);

// The template in force for a field: the field itself, or the one its ANY DEFINED BY
// table picks from the selector's current value. Null (with an error when report) when
// nothing applies.
const ASN1_TEMPLATE* select_template(ASN1_VALUE** record, const ASN1_TEMPLATE* field, bool report);

[[nodiscard]] int template_new(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl);
void template_free(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl);
void template_clear(ASN1_VALUE** field, const ASN1_TEMPLATE* tmpl);
[[nodiscard]] int primitive_new(ASN1_VALUE** value, const ASN1_ITEM* item);
void primitive_free(ASN1_VALUE** value, const ASN1_ITEM* item);
void item_combine_free(ASN1_VALUE** value, const ASN1_ITEM* item, bool embed);

// Decoding.
constexpr int kNoTag = -1;
[[nodiscard]] int check_header(long* length, int* tag, int* xclass, char* indefinite, char* constructed,
                               const unsigned char** cursor, long available, int expected_tag,
                               int expected_class, char optional, ASN1_TLC* context);
// Moves past an end-of-contents marker when the next two octets are one.
bool take_eoc(const unsigned char** cursor, long available);
[[nodiscard]] int item_decode(ASN1_VALUE** value, const unsigned char** cursor, long length,
                              const ASN1_ITEM* item, int tag, int xclass, char optional, ASN1_TLC* context,
                              bool embed);
[[nodiscard]] int template_decode(ASN1_VALUE** field, const unsigned char** cursor, long length,
                                  const ASN1_TEMPLATE* tmpl, char optional, ASN1_TLC* context);
[[nodiscard]] int primitive_decode(ASN1_VALUE** value, const unsigned char** cursor, long length,
                                   const ASN1_ITEM* item, int tag, int xclass, char optional,
                                   ASN1_TLC* context);

// Encoding.
int template_encode(ASN1_VALUE** field, unsigned char** cursor, const ASN1_TEMPLATE* tmpl, int tag,
                    int xclass);
int primitive_encode(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass);
