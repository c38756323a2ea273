/*
 * Builds the constant tables that map C structs to their ASN.1 forms, and lets tests look the
 * finished items up by name. Templates hold a field's tagging, struct offset and item; an item
 * gathers templates with their count and the struct size, and nested types are linked by item
 * address. The one callback among the tables writes to file-wide state, which the functions at the
 * end copy out, rewind and arm. That state outlives a single test, so the log has to be reset
 * before a new run of operations is observed.
 */
#include "test_items.h"

#include <cstddef>
#include <cstring>

#include "crypto/asn1/builders.h"
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"

namespace {

using kv::asn1::field;

// The count is passed by hand and must equal the length of the templates array, because the bare
// pointer carries no length.
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* templates, long count, long size, const char* name,
                             const ASN1_AUX* aux = nullptr, char kind = ITEM_SEQUENCE) {
  return kv::asn1::item(kind, ASN1_TAG_SEQUENCE, templates, count, size, name, aux);
}

// Inner: the value's type follows the identifier.
constexpr ASN1_ADB_ENTRY kInnerEntries[] = {
    {.value = NID_rsaEncryption,
     .field = field(TPL_OPTIONAL, 0, offsetof(TestInner, value), "value", &ASN1_NULL_ITEM)},
    {.value = NID_commonName,
     .field = field(TPL_OPTIONAL, 0, offsetof(TestInner, value), "value", &ASN1_UTF8STRING_ITEM)},
};
// Taken for an id that matches no entry, so an unknown identifier still yields a value, held as
// ANY.
constexpr ASN1_TEMPLATE kInnerDefault =
    field(TPL_OPTIONAL, 0, offsetof(TestInner, value), "value", &ASN1_ANY_ITEM);
// The selector is read from the struct at this offset and compared with the entries' values. An id
// of commonName picks the UTF8String template; the entry count must follow the array.
constexpr ASN1_ADB kInnerTable = {
    .flags = 0,
    .offset = offsetof(TestInner, id),
    .user_items = nullptr,
    .entries = kInnerEntries,
    .entry_count = 2,
    .default_template = &kInnerDefault,
    .null_template = nullptr,
};
// The identifier comes before the value because it decides which template the value uses. The
// second field is written out rather than built with field(), since it carries a selector table
// and no item of its own.
constexpr ASN1_TEMPLATE kInnerFields[] = {
    field(0, 0, offsetof(TestInner, id), "id", &ASN1_OBJECT_ITEM),
    {.flags = TPL_ADB_OID | TPL_OPTIONAL,
     .tag = 0,
     .offset = offsetof(TestInner, value),
     .name = "value",
     .item = nullptr,
     .adb = &kInnerTable},
};

// The alternatives share one pointer slot, and the position in this array is the selector stored
// in TestName, so reordering changes its meaning. The tags tell them apart: [0] IMPLICIT starts
// with octet 80 and [1] EXPLICIT with A1.
constexpr ASN1_TEMPLATE kNameFields[] = {
    field(0, 0, offsetof(TestName, value), "number", &ASN1_INTEGER_ITEM),
    field(TPL_IMPLICIT | TPL_CONTEXT, 0, offsetof(TestName, value), "text", &ASN1_IA5STRING_ITEM),
    field(TPL_EXPLICIT | TPL_CONTEXT, 1, offsetof(TestName, value), "octets", &ASN1_OCTET_STRING_ITEM),
};

// Array order is encoding order. The extra field has to stay last, since an optional ANY would
// match whatever element came next. With the explicit [0] tag, a version of 1 is encoded as A0 03
// 02 01 01.
constexpr ASN1_TEMPLATE kRecordFields[] = {
    field(TPL_EXPLICIT | TPL_CONTEXT | TPL_OPTIONAL, 0, offsetof(TestRecord, version), "version",
          &ZLONG_ITEM),
    field(0, 0, offsetof(TestRecord, serial), "serial", &ASN1_INTEGER_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(TestRecord, critical), "critical", &ASN1_FBOOLEAN_ITEM),
    field(0, 0, offsetof(TestRecord, name), "name", &TEST_NAME_ITEM),
    field(TPL_IMPLICIT | TPL_CONTEXT | TPL_OPTIONAL, 2, offsetof(TestRecord, nick), "nick",
          &ASN1_UTF8STRING_ITEM),
    field(TPL_SET_OF, 0, offsetof(TestRecord, tags), "tags", &ASN1_OCTET_STRING_ITEM),
    field(TPL_SEQUENCE_OF | TPL_IMPLICIT | TPL_CONTEXT | TPL_OPTIONAL, 3, offsetof(TestRecord, list), "list",
          &ASN1_INTEGER_ITEM),
    field(0, 0, offsetof(TestRecord, inner), "inner", &TEST_INNER_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(TestRecord, extra), "extra", &ASN1_ANY_ITEM),
};

// Both entries use the same body slot, which holds a string for kind 1 and a stack of integers for
// kind 2. Code that touches body must look at kind first.
constexpr ASN1_ADB_ENTRY kVersionedEntries[] = {
    {.value = 1, .field = field(0, 0, offsetof(TestVersioned, body), "body", &ASN1_OCTET_STRING_ITEM)},
    {.value = 2,
     .field = field(TPL_SEQUENCE_OF, 0, offsetof(TestVersioned, body), "body", &ASN1_INTEGER_ITEM)},
};
// Without a default template, a kind such as 3 selects nothing, unlike an unknown id in Inner.
constexpr ASN1_ADB kVersionedTable = {
    .flags = 0,
    .offset = offsetof(TestVersioned, kind),
    .user_items = nullptr,
    .entries = kVersionedEntries,
    .entry_count = 2,
    .default_template = nullptr,
    .null_template = nullptr,
};
// The entries are matched against the integer value of kind, not against an object's NID.
constexpr ASN1_TEMPLATE kVersionedFields[] = {
    field(0, 0, offsetof(TestVersioned, kind), "kind", &ASN1_INTEGER_ITEM),
    {.flags = TPL_ADB_INT,
     .tag = 0,
     .offset = offsetof(TestVersioned, body),
     .name = "body",
     .item = nullptr,
     .adb = &kVersionedTable},
};

// The counted item's callback records what it sees.
int g_operations[64];
int g_operation_count = 0;
int g_failing_operation = -1;

// Logs before it tests for failure, so a refused operation also shows up in the log.
int counted_callback(int operation, ASN1_VALUE**, const ASN1_ITEM*) {
  // Once 64 operations are logged, later ones are dropped, but the failure check below still runs.
  if (g_operation_count < 64) g_operations[g_operation_count++] = operation;
  if (operation == g_failing_operation) {
    // Disarmed before returning, so one arming fails one call; the same operation succeeds the
    // next time, for instance during cleanup.
    g_failing_operation = -1;
    return 0;
  }
  return 1;
}

// The offsets point at bookkeeping members of TestCounted that have no template and so are no part
// of the encoded value.
constexpr ASN1_AUX kCountedAux = {
    .user_data = nullptr,
    .flags = AUX_REFCOUNT | AUX_ENCODING,
    .count_offset = offsetof(TestCounted, references),
    .count_lock = CRYPTO_LOCK_X509,
    .callback = counted_callback,
    .cache_offset = offsetof(TestCounted, encoding),
};
constexpr ASN1_TEMPLATE kCountedFields[] = {
    field(0, 0, offsetof(TestCounted, a), "a", &ASN1_INTEGER_ITEM),
    field(0, 0, offsetof(TestCounted, b), "b", &ASN1_OCTET_STRING_ITEM),
};

// TPL_SET_ORDER replaces the TPL_SET_OF used for Record's tags, so that the stack itself takes on
// the encoded order.
constexpr ASN1_TEMPLATE kOrderedFields[] = {
    field(TPL_SET_ORDER, 0, offsetof(TestOrdered, members), "members", &ASN1_OCTET_STRING_ITEM),
};

constexpr ASN1_TEMPLATE kFlatHeadFields[] = {
    field(0, 0, offsetof(TestFlat, a), "a", &ASN1_INTEGER_ITEM),
};
// Size and offsets are those of TestFlat, not of a struct for the head alone. This works because
// the head is embedded at offset 0, where both describe the same record.
constexpr ASN1_ITEM kFlatHeadItem = sequence(kFlatHeadFields, 1, sizeof(TestFlat), "FlatHead");
constexpr ASN1_TEMPLATE kFlatFields[] = {
    field(TPL_EMBED, 0, 0, "head", &kFlatHeadItem),
    field(0, 0, offsetof(TestFlat, b), "b", &ASN1_INTEGER_ITEM),
};

// Indefinite length is requested in three places: this flag, the field's item and the kind of the
// enclosing sequence.
constexpr ASN1_TEMPLATE kStreamedFields[] = {
    field(TPL_NDEF, 0, offsetof(TestStreamed, data), "data", &ASN1_OCTET_STRING_NDEF_ITEM),
};

constexpr ASN1_TEMPLATE kNumbersFields[] = {
    field(0, 0, offsetof(TestNumbers, small), "small", &LONG_ITEM),
    field(0, 0, offsetof(TestNumbers, big), "big", &BIGNUM_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(TestNumbers, secret), "secret", &CBIGNUM_ITEM),
};

// The presence of c is its whole content: it is encoded as 80 00 or left out.
constexpr ASN1_TEMPLATE kFlagsFields[] = {
    field(0, 0, offsetof(TestFlags, a), "a", &ASN1_BOOLEAN_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(TestFlags, b), "b", &ASN1_TBOOLEAN_ITEM),
    field(TPL_IMPLICIT | TPL_CONTEXT | TPL_OPTIONAL, 0, offsetof(TestFlags, c), "c", &ASN1_NULL_ITEM),
};

}  // namespace

// A constexpr object would have internal linkage by default; the extern declarations in the header
// make these items visible to other test sources and let the tables above take their addresses
// early.
constexpr ASN1_ITEM TEST_INNER_ITEM = sequence(kInnerFields, 2, sizeof(TestInner), "Inner");
// Written out because a choice keeps the offset of its selector in type_info, where sequence()
// puts a tag.
constexpr ASN1_ITEM TEST_NAME_ITEM = {.kind = ITEM_CHOICE,
                                      .type_info = offsetof(TestName, selector),
                                      .templates = kNameFields,
                                      .template_count = 3,
                                      .aux = nullptr,
                                      .primitive = nullptr,
                                      .external = nullptr,
                                      .size = sizeof(TestName),
                                      .name = "Name"};
constexpr ASN1_ITEM TEST_RECORD_ITEM = sequence(kRecordFields, 9, sizeof(TestRecord), "Record");
constexpr ASN1_ITEM TEST_VERSIONED_ITEM = sequence(kVersionedFields, 2, sizeof(TestVersioned), "Versioned");
constexpr ASN1_ITEM TEST_COUNTED_ITEM =
    sequence(kCountedFields, 2, sizeof(TestCounted), "Counted", &kCountedAux);
constexpr ASN1_ITEM TEST_ORDERED_ITEM = sequence(kOrderedFields, 1, sizeof(TestOrdered), "Ordered");
constexpr ASN1_ITEM TEST_FLAT_ITEM = sequence(kFlatFields, 2, sizeof(TestFlat), "Flat");
constexpr ASN1_ITEM TEST_STREAMED_ITEM =
    sequence(kStreamedFields, 1, sizeof(TestStreamed), "Streamed", nullptr, ITEM_NDEF_SEQUENCE);

constexpr ASN1_ITEM TEST_NUMBERS_ITEM = sequence(kNumbersFields, 3, sizeof(TestNumbers), "Numbers");
constexpr ASN1_ITEM TEST_FLAGS_ITEM = sequence(kFlagsFields, 3, sizeof(TestFlags), "Flags");

// Matches the whole name, case included, by a linear scan. The result points to a static item that
// the caller must not free.
const ASN1_ITEM* test_item_by_name(const char* name) {
  static const struct {
    const char* name;
    const ASN1_ITEM* item;
  } kNames[] = {
      {"Record", &TEST_RECORD_ITEM},
      {"Inner", &TEST_INNER_ITEM},
      {"Name", &TEST_NAME_ITEM},
      {"Versioned", &TEST_VERSIONED_ITEM},
      {"Counted", &TEST_COUNTED_ITEM},
      {"Ordered", &TEST_ORDERED_ITEM},
      {"Flat", &TEST_FLAT_ITEM},
      {"Streamed", &TEST_STREAMED_ITEM},
      {"Numbers", &TEST_NUMBERS_ITEM},
      {"Flags", &TEST_FLAGS_ITEM},
      {"INTEGER", &ASN1_INTEGER_ITEM},
      {"ENUMERATED", &ASN1_ENUMERATED_ITEM},
      {"BIT_STRING", &ASN1_BIT_STRING_ITEM},
      {"OCTET_STRING", &ASN1_OCTET_STRING_ITEM},
      {"NULL", &ASN1_NULL_ITEM},
      {"OBJECT", &ASN1_OBJECT_ITEM},
      {"UTF8STRING", &ASN1_UTF8STRING_ITEM},
      {"IA5STRING", &ASN1_IA5STRING_ITEM},
      {"BMPSTRING", &ASN1_BMPSTRING_ITEM},
      {"UTCTIME", &ASN1_UTCTIME_ITEM},
      {"ANY", &ASN1_ANY_ITEM},
      {"SEQUENCE", &ASN1_SEQUENCE_ITEM},
      {"DIRECTORYSTRING", &DIRECTORYSTRING_ITEM},
      {"TIME", &ASN1_TIME_ITEM},
      {"PRINTABLE", &ASN1_PRINTABLE_ITEM},
  };
  for (const auto& entry : kNames) {
    if (std::strcmp(entry.name, name) == 0) return entry.item;
  }
  return nullptr;
}

// Copies the oldest entries and leaves the log as it is: with 5 logged and a capacity of 3, the
// first 3 are copied and 3 is returned.
int counted_operations(int* out, int capacity) {
  int n = g_operation_count < capacity ? g_operation_count : capacity;
  for (int i = 0; i < n; ++i) out[i] = g_operations[i];
  return n;
}

// Only the count goes back to zero; an armed failure stays armed.
void reset_counted_operations() { g_operation_count = 0; }

// Holds one operation at a time, so a second call replaces the first.
void fail_counted_operation(int operation) { g_failing_operation = operation; }
