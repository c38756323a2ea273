// The byte level of the ASN.1 code: identifier and length octets (DER out, BER's indefinite
// length accepted in), the one record behind every string-like value, the contents of
// INTEGER, ENUMERATED, BIT STRING and BOOLEAN, the two time types with their checks and
// comparison, and the choice of the narrowest string type for a text. The template codec
// (item.h) calls these for every primitive value.
#pragma once

#include <cstdint>

struct ASN1_OBJECT;
struct BIGNUM;

// ---------------------------------------------------------------------------------------
// Type numbers: the universal tag numbers of X.690, and the library's own values beside
// them.

constexpr int ASN1_TAG_EOC = 0;
constexpr int ASN1_TAG_BOOLEAN = 1;
constexpr int ASN1_TAG_INTEGER = 2;
constexpr int ASN1_TAG_BIT_STRING = 3;
constexpr int ASN1_TAG_OCTET_STRING = 4;
constexpr int ASN1_TAG_NULL = 5;
constexpr int ASN1_TAG_OBJECT = 6;
constexpr int ASN1_TAG_ENUMERATED = 10;
constexpr int ASN1_TAG_UTF8STRING = 12;
constexpr int ASN1_TAG_SEQUENCE = 16;
constexpr int ASN1_TAG_SET = 17;
constexpr int ASN1_TAG_NUMERICSTRING = 18;
constexpr int ASN1_TAG_PRINTABLESTRING = 19;
constexpr int ASN1_TAG_T61STRING = 20;
constexpr int ASN1_TAG_VIDEOTEXSTRING = 21;
constexpr int ASN1_TAG_IA5STRING = 22;
constexpr int ASN1_TAG_UTCTIME = 23;
constexpr int ASN1_TAG_GENERALIZEDTIME = 24;
constexpr int ASN1_TAG_GRAPHICSTRING = 25;
constexpr int ASN1_TAG_VISIBLESTRING = 26;
constexpr int ASN1_TAG_GENERALSTRING = 27;
constexpr int ASN1_TAG_UNIVERSALSTRING = 28;
constexpr int ASN1_TAG_BMPSTRING = 30;
// The sign of an INTEGER or ENUMERATED travels in the type.
constexpr int ASN1_TAG_NEGATIVE = 0x100;
constexpr int ASN1_TAG_NEG_INTEGER = ASN1_TAG_INTEGER | ASN1_TAG_NEGATIVE;
constexpr int ASN1_TAG_NEG_ENUMERATED = ASN1_TAG_ENUMERATED | ASN1_TAG_NEGATIVE;
constexpr int ASN1_TAG_UNDEF = -1;
// An element with a non-universal tag, held whole.
constexpr int ASN1_TAG_OTHER = -3;
// A value of any type.
constexpr int ASN1_TAG_ANY = -4;

// Identifier octet.
constexpr int ASN1_CLASS_UNIVERSAL = 0x00;
constexpr int ASN1_CLASS_APPLICATION = 0x40;
constexpr int ASN1_CLASS_CONTEXT = 0x80;
constexpr int ASN1_CLASS_PRIVATE = 0xC0;
constexpr int ASN1_CLASS_MASK = 0xC0;
constexpr int ASN1_CONSTRUCTED = 0x20;
constexpr int ASN1_TAG_NUMBER_MASK = 0x1F;

// ---------------------------------------------------------------------------------------
// Headers

// Result bits of ASN1_get_object.
constexpr int ASN1_HEADER_ERROR = 0x80;
constexpr int ASN1_HEADER_CONSTRUCTED = 0x20;
constexpr int ASN1_HEADER_INDEFINITE = 0x01;

// Reads identifier and length octets within max octets. The cursor moves past them unless
// the header itself is malformed ("header too long"); a definite length reaching past max
// sets ASN1_HEADER_ERROR with "too long" but still reports the header. A primitive element
// with the indefinite form is malformed (X.690, 8.1.3.2).
int ASN1_get_object(const unsigned char** cursor, long* length, int* tag, int* xclass, long max);
// constructed: 0 primitive, 1 constructed, 2 constructed with the indefinite form.
void ASN1_put_object(unsigned char** cursor, int constructed, int length, int tag, int xclass);
// Writes the end-of-contents octets; returns 2.
int ASN1_put_eoc(unsigned char** cursor);
// The size of a whole element: header, contents and, for constructed = 2, the
// end-of-contents octets. -1 when it would not fit in an int.
int ASN1_object_size(int constructed, int length, int tag);

// ---------------------------------------------------------------------------------------
// The string record

constexpr long ASN1_STRING_FLAG_UNUSED_BITS = 0x07;
constexpr long ASN1_STRING_FLAG_BITS_LEFT = 0x08;
constexpr long ASN1_STRING_FLAG_NDEF = 0x10;

struct ASN1_STRING {
  int length;
  int type;
  unsigned char* data;
  long flags;
};

using ASN1_INTEGER = ASN1_STRING;
using ASN1_ENUMERATED = ASN1_STRING;
using ASN1_BIT_STRING = ASN1_STRING;
using ASN1_OCTET_STRING = ASN1_STRING;
using ASN1_PRINTABLESTRING = ASN1_STRING;
using ASN1_T61STRING = ASN1_STRING;
using ASN1_IA5STRING = ASN1_STRING;
using ASN1_GENERALSTRING = ASN1_STRING;
using ASN1_UNIVERSALSTRING = ASN1_STRING;
using ASN1_BMPSTRING = ASN1_STRING;
using ASN1_VISIBLESTRING = ASN1_STRING;
using ASN1_UTF8STRING = ASN1_STRING;
using ASN1_UTCTIME = ASN1_STRING;
using ASN1_GENERALIZEDTIME = ASN1_STRING;
using ASN1_TIME = ASN1_STRING;
using ASN1_PRINTABLE = ASN1_STRING;
using DIRECTORYSTRING = ASN1_STRING;
using DISPLAYTEXT = ASN1_STRING;

// A BOOLEAN field: -1 absent, 0 false, anything else true.
using ASN1_BOOLEAN = int;
// A NULL field is a reference that is either null or ASN1_NULL_PRESENT.
struct ASN1_NULL;
ASN1_NULL* ASN1_NULL_marker();

[[nodiscard]] ASN1_STRING* ASN1_STRING_type_new(int type);
[[nodiscard]] ASN1_STRING* ASN1_STRING_new();  // an OCTET STRING
void ASN1_STRING_free(ASN1_STRING* string);
// len < 0: data is terminated text. Grows the buffer to len + 1 octets when needed and
// terminates the copy; on failure the old buffer stays.
[[nodiscard]] int ASN1_STRING_set(ASN1_STRING* string, const void* data, int len);
// Takes ownership of data (a block of the library's allocator), freeing the old.
void ASN1_STRING_set0(ASN1_STRING* string, void* data, int len);
[[nodiscard]] ASN1_STRING* ASN1_STRING_dup(const ASN1_STRING* string);
int ASN1_STRING_cmp(const ASN1_STRING* a, const ASN1_STRING* b);

// String-type mask bits, one per type; ASN1_tag2bit maps tag numbers 0 to 30 onto them.
constexpr unsigned long ASN1_MASK_NUMERICSTRING = 0x0001;
constexpr unsigned long ASN1_MASK_PRINTABLESTRING = 0x0002;
constexpr unsigned long ASN1_MASK_T61STRING = 0x0004;
constexpr unsigned long ASN1_MASK_VIDEOTEXSTRING = 0x0008;
constexpr unsigned long ASN1_MASK_IA5STRING = 0x0010;
constexpr unsigned long ASN1_MASK_GRAPHICSTRING = 0x0020;
constexpr unsigned long ASN1_MASK_VISIBLESTRING = 0x0040;
constexpr unsigned long ASN1_MASK_GENERALSTRING = 0x0080;
constexpr unsigned long ASN1_MASK_UNIVERSALSTRING = 0x0100;
constexpr unsigned long ASN1_MASK_OCTET_STRING = 0x0200;
constexpr unsigned long ASN1_MASK_BIT_STRING = 0x0400;
constexpr unsigned long ASN1_MASK_BMPSTRING = 0x0800;
constexpr unsigned long ASN1_MASK_UNKNOWN = 0x1000;
constexpr unsigned long ASN1_MASK_UTF8STRING = 0x2000;
constexpr unsigned long ASN1_MASK_UTCTIME = 0x4000;
constexpr unsigned long ASN1_MASK_GENERALIZEDTIME = 0x8000;
constexpr unsigned long ASN1_MASK_SEQUENCE = 0x10000;
constexpr unsigned long ASN1_MASK_DIRECTORYSTRING = 0x2806;

unsigned long ASN1_tag2bit(int tag);

// ---------------------------------------------------------------------------------------
// INTEGER and ENUMERATED: the magnitude big-endian without leading zeros, the sign in the
// type.

// Contents to record. Reuses *dest when it holds one; stores the record there when dest is
// given. Null on failure.
[[nodiscard]] ASN1_INTEGER* c2i_ASN1_INTEGER(ASN1_INTEGER** dest, const unsigned char** cursor, long len);
// The contents length; writes and advances when a cursor is given.
int i2c_ASN1_INTEGER(const ASN1_INTEGER* value, unsigned char** cursor);
[[nodiscard]] int ASN1_INTEGER_set(ASN1_INTEGER* value, long v);
// -1 for a value of another type or wider than a long.
long ASN1_INTEGER_get(const ASN1_INTEGER* value);
[[nodiscard]] ASN1_INTEGER* BN_to_ASN1_INTEGER(const BIGNUM* number, ASN1_INTEGER* value);
[[nodiscard]] BIGNUM* ASN1_INTEGER_to_BN(const ASN1_INTEGER* value, BIGNUM* number);
int ASN1_INTEGER_cmp(const ASN1_INTEGER* a, const ASN1_INTEGER* b);
[[nodiscard]] int ASN1_ENUMERATED_set(ASN1_ENUMERATED* value, long v);
long ASN1_ENUMERATED_get(const ASN1_ENUMERATED* value);
[[nodiscard]] ASN1_ENUMERATED* BN_to_ASN1_ENUMERATED(const BIGNUM* number, ASN1_ENUMERATED* value);
[[nodiscard]] BIGNUM* ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED* value, BIGNUM* number);

// ---------------------------------------------------------------------------------------
// BIT STRING: the octets without the unused-bits octet; the count kept in the flags once
// decoded.

[[nodiscard]] ASN1_BIT_STRING* c2i_ASN1_BIT_STRING(ASN1_BIT_STRING** dest, const unsigned char** cursor,
                                                   long len);
int i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING* value, unsigned char** cursor);
[[nodiscard]] int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING* value, int n, int bit);
int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING* value, int n);

// ---------------------------------------------------------------------------------------
// Times: seconds since 1970-01-01 00:00 UTC, broken down in UTC.

using ASN1_TIME_VALUE = std::int64_t;

int ASN1_UTCTIME_check(const ASN1_UTCTIME* value);
int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME* value);
int ASN1_TIME_check(const ASN1_TIME* value);
[[nodiscard]] ASN1_UTCTIME* ASN1_UTCTIME_set(ASN1_UTCTIME* value, ASN1_TIME_VALUE t);
[[nodiscard]] ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME* value, ASN1_TIME_VALUE t);
// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
[[nodiscard]] ASN1_TIME* ASN1_TIME_set(ASN1_TIME* value, ASN1_TIME_VALUE t);
// Checks the text and stores it with the type; a null record only checks.
[[nodiscard]] int ASN1_UTCTIME_set_string(ASN1_UTCTIME* value, const char* text);
[[nodiscard]] int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME* value, const char* text);
[[nodiscard]] ASN1_GENERALIZEDTIME* ASN1_TIME_to_generalizedtime(const ASN1_TIME* value,
                                                                 ASN1_GENERALIZEDTIME** dest);
// Negative when the time is earlier than or equal to the reference (null: now), positive
// when later, 0 when the time cannot be read.
int X509_time_compare(const ASN1_TIME* value, const ASN1_TIME_VALUE* reference);
// Sets the record (made when null) to reference (null: now) + seconds, in its own form.
[[nodiscard]] ASN1_TIME* X509_time_shift(ASN1_TIME* value, long seconds, const ASN1_TIME_VALUE* reference);

// ---------------------------------------------------------------------------------------
// Character strings

constexpr int MB_FORM_FLAG = 0x1000;
constexpr int MB_FORM_UTF8 = MB_FORM_FLAG;
constexpr int MB_FORM_ASCII = MB_FORM_FLAG | 1;
constexpr int MB_FORM_BMP = MB_FORM_FLAG | 2;
constexpr int MB_FORM_UNIVERSAL = MB_FORM_FLAG | 4;

// Converts text of the input form into the first type of the mask that can hold every
// character. Returns the chosen type number, or -1. With dest, the record there is reused
// (or made and stored); len -1 means terminated text; limits <= 0 do not apply.
int ASN1_mbstring_ncopy(ASN1_STRING** dest, const unsigned char* text, int len, int form, unsigned long mask,
                        long minimum, long maximum);
int ASN1_mbstring_copy(ASN1_STRING** dest, const unsigned char* text, int len, int form, unsigned long mask);

// 1 to 6 octets used, or -1 short text, -2 bad first octet, -3 bad continuation octet,
// -4 overlong form.
int UTF8_getc(const unsigned char* text, int len, unsigned long* value);
// Octets written (or needed, without a buffer), -1 when they do not fit or the value
// exceeds 31 bits.
int UTF8_putc(unsigned char* buffer, int len, unsigned long value);

// The string table by object number: limits in characters (-1: none), the mask, and flags.
constexpr unsigned long STABLE_FLAGS_ADDED = 0x1;
constexpr unsigned long STABLE_NO_MASK = 0x2;

struct ASN1_STRING_TABLE {
  int nid;
  long minimum;
  long maximum;
  unsigned long mask;
  unsigned long flags;
};

[[nodiscard]] ASN1_STRING* ASN1_STRING_set_by_NID(ASN1_STRING** dest, const unsigned char* text, int len,
                                                  int form, int nid);
// The entry for nid, built-in or added; null when there is none.
const ASN1_STRING_TABLE* ASN1_STRING_TABLE_get(int nid);
[[nodiscard]] int ASN1_STRING_TABLE_add(int nid, long minimum, long maximum, unsigned long mask,
                                        unsigned long flags);
// Frees the added entries.
void ASN1_STRING_TABLE_cleanup();
void ASN1_STRING_set_default_mask(unsigned long mask);
unsigned long ASN1_STRING_get_default_mask();
// "MASK:<number>", "nombstr", "pkix", "utf8only" or "default"; 0 (mask unchanged) for
// anything else.
[[nodiscard]] int ASN1_STRING_set_default_mask_asc(const char* text);

// ---------------------------------------------------------------------------------------
// Values of any type

struct ASN1_VALUE;

struct ASN1_TYPE {
  int type;
  union {
    void* pointer;
    ASN1_BOOLEAN boolean;
    ASN1_OBJECT* object;
    ASN1_STRING* string;
    ASN1_VALUE* value;
  } value;
};

[[nodiscard]] ASN1_TYPE* ASN1_TYPE_new();
void ASN1_TYPE_free(ASN1_TYPE* value);
// The type when the record holds a value or is a NULL or BOOLEAN, else 0.
int ASN1_TYPE_get(const ASN1_TYPE* value);
// Frees the old content, then takes content (an ASN1_OBJECT for type 6, an ASN1_STRING for
// the string types; for BOOLEAN a non-null content means true; NULL ignores it).
void ASN1_TYPE_set(ASN1_TYPE* value, int type, void* content);
// As ASN1_TYPE_set with a copy of content.
[[nodiscard]] int ASN1_TYPE_set1(ASN1_TYPE* value, int type, const void* content);

// Algorithm parameters made of an OCTET STRING (a cipher's IV), or of SEQUENCE { INTEGER,
// OCTET STRING } (RC2's version and IV, RFC 2268, 6). The setters replace the value's
// content: 1, or 0 when memory runs out. The getters copy up to max_length octets into
// data and return the string's whole length; -1 when the value is not of that form.
[[nodiscard]] int ASN1_TYPE_set_octetstring(ASN1_TYPE* value, const unsigned char* data, int length);
int ASN1_TYPE_get_octetstring(ASN1_TYPE* value, unsigned char* data, int max_length);
[[nodiscard]] int ASN1_TYPE_set_int_octetstring(ASN1_TYPE* value, long number, const unsigned char* data,
                                                int length);
int ASN1_TYPE_get_int_octetstring(ASN1_TYPE* value, long* number, unsigned char* data, int max_length);
// The cipher layer, beneath the codec, writes and reads its parameters through these four;
// ASN1_TYPE_new hands them to it, so they are in place before the first parameter exists.
void asn1_install_cipher_params();
