// The template codec: every ASN.1 structure of the library is a constant item, and one
// engine creates, frees, decodes (DER and the BER forms met in practice) and encodes (DER,
// SET OF sorted) values from those descriptions.
//
// A value is reached through a reference to it (ASN1_VALUE**), so that the engine can make
// one and store it there. SEQUENCE and CHOICE values are records of the item's size;
// SET OF and SEQUENCE OF values are PTR_STACKs of element values; an OBJECT IDENTIFIER is
// an ASN1_OBJECT, ANY an ASN1_TYPE, NULL a reference that is null or ASN1_NULL_marker(),
// every other primitive an ASN1_STRING. Two primitives are held in the field itself
// rather than behind a reference: a BOOLEAN is an int (the item's size is its absent or
// default value) and the LONG items a long.
#pragma once

#include <cstdio>

#include <kestrav/asn1.h>

#include "crypto/asn1/asn1.h"

struct BIO;
struct EVP_MD;
struct ASN1_ITEM;
struct ASN1_TEMPLATE;
struct ASN1_ADB;

// ---------------------------------------------------------------------------------------
// Descriptions

// Item kinds.
constexpr char ITEM_PRIMITIVE = 0;
constexpr char ITEM_SEQUENCE = 1;
constexpr char ITEM_CHOICE = 2;
// A pair of old-style routines; no item of the library has one and the engine refuses it.
constexpr char ITEM_COMPAT = 3;
constexpr char ITEM_EXTERN = 4;
constexpr char ITEM_MSTRING = 5;
// A SEQUENCE that a streaming encoder may write with the indefinite form.
constexpr char ITEM_NDEF_SEQUENCE = 6;

// Template flags.
constexpr unsigned long TPL_OPTIONAL = 0x1;
constexpr unsigned long TPL_SET_OF = 0x2;
constexpr unsigned long TPL_SEQUENCE_OF = 0x4;
// SET OF whose stack is put into the encoded order when it is written.
constexpr unsigned long TPL_SET_ORDER = TPL_SET_OF | TPL_SEQUENCE_OF;
constexpr unsigned long TPL_STACK_MASK = TPL_SET_OF | TPL_SEQUENCE_OF;
constexpr unsigned long TPL_IMPLICIT = 0x8;
constexpr unsigned long TPL_EXPLICIT = 0x10;
constexpr unsigned long TPL_TAG_MASK = TPL_IMPLICIT | TPL_EXPLICIT;
constexpr unsigned long TPL_CONTEXT = 0x80;
constexpr unsigned long TPL_CLASS_MASK = 0xC0;
constexpr unsigned long TPL_ADB_OID = 0x100;
constexpr unsigned long TPL_ADB_INT = 0x200;
constexpr unsigned long TPL_ADB_MASK = TPL_ADB_OID | TPL_ADB_INT;
// The field's value is the enclosing record itself: its item works on the same record.
constexpr unsigned long TPL_EMBED = 0x400;
// May be written with the indefinite form by a streaming encoder; passed in the class
// argument of the encoder, it asks for that form.
constexpr unsigned long TPL_NDEF = 0x800;

struct ASN1_TEMPLATE {
  unsigned long flags;
  long tag;
  unsigned long offset;  // of the field inside the enclosing record
  const char* name;
  const ASN1_ITEM* item;
  // For a TPL_ADB_* field, in place of item: the table that picks the field's template.
  const ASN1_ADB* adb;
};

struct ASN1_ADB_ENTRY {
  long value;
  ASN1_TEMPLATE field;
};

struct ASN1_ADB {
  unsigned long flags;
  unsigned long offset;  // of the selector field
  const void* user_items;
  const ASN1_ADB_ENTRY* entries;
  long entry_count;
  const ASN1_TEMPLATE* default_template;  // when no entry matches, or null
  const ASN1_TEMPLATE* null_template;     // when the selector field is empty, or null
};

// Auxiliary record of a SEQUENCE or CHOICE.
constexpr int AUX_REFCOUNT = 0x1;
constexpr int AUX_ENCODING = 0x2;

// Callback operations; a callback returns 0 for failure, and 2 on a *_PRE operation when
// it has done the work itself.
constexpr int OP_NEW_PRE = 0;
constexpr int OP_NEW_POST = 1;
constexpr int OP_FREE_PRE = 2;
constexpr int OP_FREE_POST = 3;
constexpr int OP_D2I_PRE = 4;
constexpr int OP_D2I_POST = 5;
constexpr int OP_I2D_PRE = 6;
constexpr int OP_I2D_POST = 7;

using ASN1_AUX_CALLBACK = int (*)(int operation, ASN1_VALUE** value, const ASN1_ITEM* item);

struct ASN1_AUX {
  void* user_data;
  int flags;
  int count_offset;  // of the reference count (an int) in the record
  int count_lock;
  ASN1_AUX_CALLBACK callback;
  int cache_offset;  // of the ASN1_ENCODING in the record
};

// The received encoding kept in a record; a fresh or freed cache is {null, 0, 1}.
struct ASN1_ENCODING {
  unsigned char* octets;
  long length;
  int modified;
};

// The decoding context of one top-level decode: the last header read, so that the test of
// an absent OPTIONAL field and the decode of the next field share one read.
struct ASN1_TLC {
  int valid;
  int result;
  long length;
  int tag;
  int xclass;
  int header_length;
  const unsigned char* at;  // where the header starts
  long available;           // the octets that were available there
};

// Routines of a primitive with special contents. from_content may take over a heap
// buffer: it clears *free_content when it does.
struct ASN1_PRIMITIVE_ROUTINES {
  void* user_data;
  unsigned long flags;
  int (*create)(ASN1_VALUE** value, const ASN1_ITEM* item);
  void (*destroy)(ASN1_VALUE** value, const ASN1_ITEM* item);
  void (*clear)(ASN1_VALUE** value, const ASN1_ITEM* item);
  int (*from_content)(ASN1_VALUE** value, const unsigned char* content, long length, int type,
                      char* free_content, const ASN1_ITEM* item);
  // The contents length, -1 to omit the value; writes when out is not null.
  int (*to_content)(ASN1_VALUE** value, unsigned char* out, int* type, const ASN1_ITEM* item);
};

// Routines of an item that decodes and encodes itself.
struct ASN1_EXTERN_ROUTINES {
  void* user_data;
  int (*create)(ASN1_VALUE** value, const ASN1_ITEM* item);
  void (*destroy)(ASN1_VALUE** value, const ASN1_ITEM* item);
  void (*clear)(ASN1_VALUE** value, const ASN1_ITEM* item);
  int (*decode)(ASN1_VALUE** value, const unsigned char** cursor, long length, const ASN1_ITEM* item, int tag,
                int xclass, char optional, ASN1_TLC* context);
  int (*encode)(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass);
};

struct ASN1_ITEM {
  char kind;
  // The universal type of a primitive, the string-type mask of a multi-string, the offset
  // of the selector int in a CHOICE record, 16 for a SEQUENCE.
  long type_info;
  const ASN1_TEMPLATE* templates;
  long template_count;
  // The kind-dependent routines: at most one is set.
  const ASN1_AUX* aux;
  const ASN1_PRIMITIVE_ROUTINES* primitive;
  const ASN1_EXTERN_ROUTINES* external;
  // The record size of a SEQUENCE or CHOICE; the default of a BOOLEAN; the absent value
  // of a LONG; 0x800 for the streaming OCTET STRING.
  long size;
  const char* name;
};

// ---------------------------------------------------------------------------------------
// The built-in primitive items

extern const ASN1_ITEM ASN1_INTEGER_ITEM;
extern const ASN1_ITEM ASN1_ENUMERATED_ITEM;
extern const ASN1_ITEM ASN1_BIT_STRING_ITEM;
extern const ASN1_ITEM ASN1_OCTET_STRING_ITEM;
extern const ASN1_ITEM ASN1_NULL_ITEM;
extern const ASN1_ITEM ASN1_OBJECT_ITEM;
extern const ASN1_ITEM ASN1_UTF8STRING_ITEM;
extern const ASN1_ITEM ASN1_PRINTABLESTRING_ITEM;
extern const ASN1_ITEM ASN1_T61STRING_ITEM;
extern const ASN1_ITEM ASN1_IA5STRING_ITEM;
extern const ASN1_ITEM ASN1_GENERALSTRING_ITEM;
extern const ASN1_ITEM ASN1_UTCTIME_ITEM;
extern const ASN1_ITEM ASN1_GENERALIZEDTIME_ITEM;
extern const ASN1_ITEM ASN1_VISIBLESTRING_ITEM;
extern const ASN1_ITEM ASN1_UNIVERSALSTRING_ITEM;
extern const ASN1_ITEM ASN1_BMPSTRING_ITEM;
extern const ASN1_ITEM ASN1_ANY_ITEM;
extern const ASN1_ITEM ASN1_SEQUENCE_ITEM;
extern const ASN1_ITEM ASN1_BOOLEAN_ITEM;
extern const ASN1_ITEM ASN1_TBOOLEAN_ITEM;
extern const ASN1_ITEM ASN1_FBOOLEAN_ITEM;
extern const ASN1_ITEM ASN1_OCTET_STRING_NDEF_ITEM;
extern const ASN1_ITEM ASN1_PRINTABLE_ITEM;
extern const ASN1_ITEM DISPLAYTEXT_ITEM;
extern const ASN1_ITEM DIRECTORYSTRING_ITEM;
extern const ASN1_ITEM ASN1_TIME_ITEM;
extern const ASN1_ITEM LONG_ITEM;
extern const ASN1_ITEM ZLONG_ITEM;
extern const ASN1_ITEM BIGNUM_ITEM;
// A BIGNUM wiped before it is freed, for key material.
extern const ASN1_ITEM CBIGNUM_ITEM;

// ---------------------------------------------------------------------------------------
// Generic entry points

[[nodiscard]] ASN1_VALUE* ASN1_item_new(const ASN1_ITEM* item);
[[nodiscard]] int ASN1_item_ex_new(ASN1_VALUE** value, const ASN1_ITEM* item);
// With embed set the record exists already (it is the enclosing one) and is only filled.
[[nodiscard]] int ASN1_ITEM_EX_COMBINE_NEW(ASN1_VALUE** value, const ASN1_ITEM* item, int embed);
void ASN1_item_free(ASN1_VALUE* value, const ASN1_ITEM* item);
// Frees *value and clears the reference.
void ASN1_item_ex_free(ASN1_VALUE** value, const ASN1_ITEM* item);
// Resets a field to "no value" without freeing (a BOOLEAN or LONG to its absent value).
void ASN1_item_clear(ASN1_VALUE** value, const ASN1_ITEM* item);

// Decodes one element and advances the cursor past it. With *value set the value is
// filled; on failure it is freed (also one the caller passed in) and *value cleared.
ASN1_VALUE* ASN1_item_d2i(ASN1_VALUE** value, const unsigned char** cursor, long length,
                          const ASN1_ITEM* item);
// 1 decoded, -1 absent (only when optional), 0 error. tag -1 means the item's own tag.
[[nodiscard]] int ASN1_ITEM_EX_D2I(ASN1_VALUE** value, const unsigned char** cursor, long length,
                                   const ASN1_ITEM* item, int tag, int xclass, char optional,
                                   ASN1_TLC* context);
void ASN1_tlc_clear(ASN1_TLC* context);

// The encoded length, <= 0 on error. A cursor referring to no buffer makes the function
// allocate one of the exact size and store it there (the caller frees it).
int ASN1_item_i2d(ASN1_VALUE* value, unsigned char** cursor, const ASN1_ITEM* item);
// The same with the indefinite forms that TPL_NDEF and ITEM_NDEF_SEQUENCE allow.
int ASN1_item_stream_i2d(ASN1_VALUE* value, unsigned char** cursor, const ASN1_ITEM* item);
// The encoded length (writing only with a cursor); tag -1 means the item's own tag. The
// class argument may carry TPL_NDEF.
int ASN1_item_ex_i2d(ASN1_VALUE** value, unsigned char** cursor, const ASN1_ITEM* item, int tag, int xclass);

// An independent copy made by encoding and decoding.
[[nodiscard]] ASN1_VALUE* ASN1_item_dup(const ASN1_ITEM* item, ASN1_VALUE* value);

// Reads one complete element (its length worked out from the headers, indefinite ones
// included) from a channel or file and decodes it.
ASN1_VALUE* ASN1_item_d2i_channel(const ASN1_ITEM* item, BIO* channel, ASN1_VALUE** value);
ASN1_VALUE* ASN1_item_d2i_fp(const ASN1_ITEM* item, std::FILE* file, ASN1_VALUE** value);
// 1 when every octet was written.
int ASN1_item_i2d_bio(const ASN1_ITEM* item, BIO* channel, ASN1_VALUE* value);
int ASN1_item_i2d_fp(const ASN1_ITEM* item, std::FILE* file, ASN1_VALUE* value);
// The octets of one element read from a channel, in a new buffer (*buffer, freed with
// BUF_MEM_destroy); the element's length, or -1.
struct BUF_MEM;
int ASN1_D2I_READ_BIO(BIO* channel, BUF_MEM** buffer);

// Encodes, then digests the encoding in one call.
[[nodiscard]] int ASN1_item_digest(const ASN1_ITEM* item, const EVP_MD* digest, ASN1_VALUE* value,
                                   unsigned char* out, unsigned int* out_length);

// Old-style routine pairs in place of an item. ASN1_digest is exported (kestrav/asn1.h).
using ASN1_D2I_FN = void* (*)(void** value, const unsigned char** cursor, long length);
[[nodiscard]] void* ASN1_dup(ASN1_ENCODE_FN encode, ASN1_D2I_FN decode, void* value);
void* ASN1_d2i_channel(ASN1_D2I_FN decode, BIO* channel, void** value);
void* ASN1_d2i_fp(ASN1_D2I_FN decode, std::FILE* file, void** value);
int ASN1_i2d_bio(ASN1_ENCODE_FN encode, BIO* channel, void* value);
int ASN1_i2d_fp(ASN1_ENCODE_FN encode, std::FILE* file, void* value);

// ---------------------------------------------------------------------------------------
// The four wrappers of a named item: d2i_NAME, i2d_NAME, NAME_new and NAME_free.

#define KV_ASN1_DECLARE_CODEC(type, name)                                    \
  type* d2i_##name(type** value, const unsigned char** cursor, long length); \
  int i2d_##name(type* value, unsigned char** cursor)
#define KV_ASN1_DECLARE_ALLOC(type, name) \
  [[nodiscard]] type* name##_new();       \
  void name##_free(type* value)
#define KV_ASN1_DECLARE_FUNCTIONS(type, name) \
  KV_ASN1_DECLARE_CODEC(type, name);          \
  KV_ASN1_DECLARE_ALLOC(type, name)

// The value passes through a local reference, so no pointer object is written as another
// type.
#define KV_ASN1_DEFINE_CODEC(type, name, item)                                          \
  type* d2i_##name(type** value, const unsigned char** cursor, long length) {           \
    ASN1_VALUE* v = value != nullptr ? reinterpret_cast<ASN1_VALUE*>(*value) : nullptr; \
    type* result = reinterpret_cast<type*>(ASN1_item_d2i(&v, cursor, length, &(item))); \
    if (value != nullptr) *value = result;                                              \
    return result;                                                                      \
  }                                                                                     \
  int i2d_##name(type* value, unsigned char** cursor) {                                 \
    return ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(value), cursor, &(item));        \
  }
#define KV_ASN1_DEFINE_ALLOC(type, name, item)                                   \
  type* name##_new() { return reinterpret_cast<type*>(ASN1_item_new(&(item))); } \
  void name##_free(type* value) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), &(item)); }
#define KV_ASN1_DEFINE_FUNCTIONS(type, name, item) \
  KV_ASN1_DEFINE_CODEC(type, name, item)           \
  KV_ASN1_DEFINE_ALLOC(type, name, item)

KV_ASN1_DECLARE_FUNCTIONS(ASN1_INTEGER, ASN1_INTEGER);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_ENUMERATED, ASN1_ENUMERATED);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_BIT_STRING, ASN1_BIT_STRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_OCTET_STRING, ASN1_OCTET_STRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_NULL, ASN1_NULL);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_UTF8STRING, ASN1_UTF8STRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_PRINTABLESTRING, ASN1_PRINTABLESTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_T61STRING, ASN1_T61STRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_IA5STRING, ASN1_IA5STRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_GENERALSTRING, ASN1_GENERALSTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_UTCTIME, ASN1_UTCTIME);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_VISIBLESTRING, ASN1_VISIBLESTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_UNIVERSALSTRING, ASN1_UNIVERSALSTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_BMPSTRING, ASN1_BMPSTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_PRINTABLE, ASN1_PRINTABLE);
KV_ASN1_DECLARE_FUNCTIONS(DISPLAYTEXT, DISPLAYTEXT);
KV_ASN1_DECLARE_FUNCTIONS(DIRECTORYSTRING, DIRECTORYSTRING);
KV_ASN1_DECLARE_FUNCTIONS(ASN1_TIME, ASN1_TIME);
// ASN1_TYPE_new and ASN1_TYPE_free are in asn1.h.
KV_ASN1_DECLARE_CODEC(ASN1_TYPE, ASN1_TYPE);
