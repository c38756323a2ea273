// Small constexpr builders for the item tables of the library's structures, so a SEQUENCE
// is written as its list of fields and the counts are taken from the arrays themselves.
#pragma once

#include <cstddef>

#include "crypto/asn1/item.h"

// The offset and the name of a record member, as the field builders take them:
// field(KV_FIELD(X509_VAL, notBefore), &ASN1_TIME_ITEM).
#define KV_FIELD(type, member) offsetof(type, member), #member

namespace kv::asn1 {

// One field of a record: its flags, tag, offset in the record, name and item.
constexpr ASN1_TEMPLATE field(unsigned long flags, long tag, std::size_t offset, const char* name,
                              const ASN1_ITEM* item) {
  return ASN1_TEMPLATE{.flags = flags,
                       .tag = tag,
                       .offset = static_cast<unsigned long>(offset),
                       .name = name,
                       .item = item,
                       .adb = nullptr};
}

// A plain field, the commonest case.
constexpr ASN1_TEMPLATE field(std::size_t offset, const char* name, const ASN1_ITEM* item) {
  return field(0, 0, offset, name, item);
}

// Any item: its kind, type information, templates, record size and name.
constexpr ASN1_ITEM item(char kind, long type_info, const ASN1_TEMPLATE* templates, long template_count,
                         long size, const char* name, const ASN1_AUX* aux = nullptr) {
  return ASN1_ITEM{.kind = kind,
                   .type_info = type_info,
                   .templates = templates,
                   .template_count = template_count,
                   .aux = aux,
                   .primitive = nullptr,
                   .external = nullptr,
                   .size = size,
                   .name = name};
}

// A SEQUENCE over a record of `size` bytes whose fields are `templates`.
template <std::size_t N>
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE (&templates)[N], std::size_t size, const char* name,
                             const ASN1_AUX* aux = nullptr) {
  return item(ITEM_SEQUENCE, ASN1_TAG_SEQUENCE, templates, static_cast<long>(N), static_cast<long>(size),
              name, aux);
}

// An item that is one template applied to the whole value, such as SEQUENCE OF X: the
// value is the stack itself.
constexpr ASN1_ITEM item_of_template(const ASN1_TEMPLATE* tmpl, const char* name) {
  return item(ITEM_PRIMITIVE, -1, tmpl, 0, 0, name);
}

// Wrappers of a field for tagging and repetition, composed as
// explicit_tag(0, optional(field(...))). Tags are context-specific, the only class the
// library's structures use.
constexpr ASN1_TEMPLATE optional(ASN1_TEMPLATE t) {
  t.flags |= TPL_OPTIONAL;
  return t;
}

constexpr ASN1_TEMPLATE implicit_tag(long tag, ASN1_TEMPLATE t) {
  t.flags |= TPL_IMPLICIT | TPL_CONTEXT;
  t.tag = tag;
  return t;
}

constexpr ASN1_TEMPLATE explicit_tag(long tag, ASN1_TEMPLATE t) {
  t.flags |= TPL_EXPLICIT | TPL_CONTEXT;
  t.tag = tag;
  return t;
}

constexpr ASN1_TEMPLATE sequence_of(ASN1_TEMPLATE t) {
  t.flags |= TPL_SEQUENCE_OF;
  return t;
}

constexpr ASN1_TEMPLATE set_of(ASN1_TEMPLATE t) {
  t.flags |= TPL_SET_OF;
  return t;
}

// A CHOICE: the alternatives all live at one offset of the record, and the int at
// selector_offset says which one is in use.
template <std::size_t N>
constexpr ASN1_ITEM choice(const ASN1_TEMPLATE (&alternatives)[N], std::size_t selector_offset,
                           std::size_t size, const char* name, const ASN1_AUX* aux = nullptr) {
  return item(ITEM_CHOICE, static_cast<long>(selector_offset), alternatives, static_cast<long>(N),
              static_cast<long>(size), name, aux);
}

// An item that decodes and encodes itself with its own routines.
constexpr ASN1_ITEM extern_item(const ASN1_EXTERN_ROUTINES& routines, const char* name) {
  ASN1_ITEM result = item(ITEM_EXTERN, 0, nullptr, 0, 0, name);
  result.external = &routines;
  return result;
}

}  // namespace kv::asn1
