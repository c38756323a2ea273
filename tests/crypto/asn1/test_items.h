// Items defined for the tests, after the module in tests/data/asn1/test.asn:
//
//   Inner ::= SEQUENCE { id OBJECT IDENTIFIER, value ANY DEFINED BY id OPTIONAL }
//     (commonName: UTF8String, rsaEncryption: NULL, anything else: ANY)
//   Name ::= CHOICE { number INTEGER, text [0] IMPLICIT IA5String,
//                     octets [1] EXPLICIT OCTET STRING }
//   Record ::= SEQUENCE {
//     version  [0] EXPLICIT INTEGER DEFAULT 0,       -- ZLONG
//     serial   INTEGER,
//     critical BOOLEAN DEFAULT FALSE,
//     name     Name,
//     nick     [2] IMPLICIT UTF8String OPTIONAL,
//     tags     SET OF OCTET STRING,
//     list     [3] IMPLICIT SEQUENCE OF INTEGER OPTIONAL,
//     inner    Inner,
//     extra    ANY OPTIONAL }
//   Versioned ::= SEQUENCE { kind INTEGER, body ANY DEFINED BY kind }
//     (1: OCTET STRING, 2: SEQUENCE OF INTEGER; nothing else)
//   Counted ::= SEQUENCE { a INTEGER, b OCTET STRING }    -- counted, keeps its encoding
//   Ordered ::= SEQUENCE { members SET OF OCTET STRING }  -- the stack takes the order
//   Flat ::= SEQUENCE { head SEQUENCE { a INTEGER }, b INTEGER }  -- one record
//   Streamed ::= SEQUENCE { data OCTET STRING }          -- may be written indefinite
//   Numbers ::= SEQUENCE { small INTEGER, big INTEGER, secret INTEGER OPTIONAL }
//     (a LONG, a BIGNUM and a wiped BIGNUM)
//   Flags ::= SEQUENCE { a BOOLEAN, b BOOLEAN DEFAULT TRUE, c [0] IMPLICIT NULL OPTIONAL }
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/bn/bn.h"
#include "crypto/stack/stack.h"

struct TestInner {
  ASN1_OBJECT* id;
  ASN1_VALUE* value;
};

struct TestName {
  int selector;  // 0 number, 1 text, 2 octets
  ASN1_STRING* value;
};

struct TestRecord {
  long version;
  ASN1_INTEGER* serial;
  int critical;
  TestName* name;
  ASN1_UTF8STRING* nick;
  PTR_STACK* tags;  // of ASN1_OCTET_STRING
  PTR_STACK* list;  // of ASN1_INTEGER
  TestInner* inner;
  ASN1_TYPE* extra;
};

struct TestVersioned {
  ASN1_INTEGER* kind;
  ASN1_VALUE* body;
};

struct TestCounted {
  int references;
  ASN1_ENCODING encoding;
  ASN1_INTEGER* a;
  ASN1_OCTET_STRING* b;
};

struct TestOrdered {
  PTR_STACK* members;
};

struct TestFlat {
  ASN1_INTEGER* a;
  ASN1_INTEGER* b;
};

struct TestStreamed {
  ASN1_OCTET_STRING* data;
};

struct TestNumbers {
  long small;
  BIGNUM* big;
  BIGNUM* secret;
};

struct TestFlags {
  int a;
  int b;
  ASN1_NULL* c;
};

extern const ASN1_ITEM TEST_INNER_ITEM;
extern const ASN1_ITEM TEST_NAME_ITEM;
extern const ASN1_ITEM TEST_RECORD_ITEM;
extern const ASN1_ITEM TEST_VERSIONED_ITEM;
extern const ASN1_ITEM TEST_COUNTED_ITEM;
extern const ASN1_ITEM TEST_ORDERED_ITEM;
extern const ASN1_ITEM TEST_FLAT_ITEM;
extern const ASN1_ITEM TEST_STREAMED_ITEM;
extern const ASN1_ITEM TEST_NUMBERS_ITEM;
extern const ASN1_ITEM TEST_FLAGS_ITEM;

// The item of a name used in tests/data/asn1/ (the names of the test items above, and the
// primitives without their ASN1_ prefix), or null.
const ASN1_ITEM* test_item_by_name(const char* name);

// The operations the counted item's callback has seen, in order, as OP_* values.
int counted_operations(int* out, int capacity);
void reset_counted_operations();
// Makes the counted item's callback fail the next time it sees this operation (-1: never).
void fail_counted_operation(int operation);
