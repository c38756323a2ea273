// The object-identifier database: every algorithm, attribute, extension and purpose the
// library knows, keyed by NID, short name, long name and DER contents. The built-in part
// is constant data; objects added at run time live in a table of their own. Neither takes
// a lock: objects are to be added before threads share the database.
#pragma once

#include "crypto/objects/object_nids.h"

// Ownership bits of a record. Built-in rows carry none and are never freed or changed; a
// holder of an ASN1_OBJECT owns the record itself only when OBJ_FLAG_OWNED is set.
constexpr int OBJ_FLAG_OWNED = 0x01;
constexpr int OBJ_FLAG_OWNED_NAMES = 0x04;
constexpr int OBJ_FLAG_OWNED_DATA = 0x08;
constexpr int OBJ_FLAG_OWNED_ALL = OBJ_FLAG_OWNED | OBJ_FLAG_OWNED_NAMES | OBJ_FLAG_OWNED_DATA;

// Built-in NIDs are 0 to OBJ_NUM_BUILTIN - 1; NIDs handed out at run time start here.
constexpr int OBJ_NUM_BUILTIN = 857;

struct ASN1_OBJECT {
  const char* short_name;     // null when absent
  const char* long_name;      // null when absent
  int nid;                    // NID_UNDEF when not known
  int length;                 // number of content octets
  const unsigned char* data;  // DER contents, without tag and length octets; null when absent
  int flags;                  // OBJ_FLAG_*
};

// An alias that reads like the rest of the NID names.
constexpr int NID_undef = NID_UNDEF;

// ---------------------------------------------------------------------------------------
// Lookups. None allocates; a record or name returned belongs to the database.

// A vacant built-in NID, or a run-time one that is not in the added table, raises "unknown
// nid"; a NID outside the built-in range gives null without an error while nothing has
// been added.
const ASN1_OBJECT* OBJ_nid2obj(int nid);
const char* OBJ_nid2sn(int nid);
const char* OBJ_nid2ln(int nid);
// 0 when not found. A record that already carries a NID gives it without a search.
int OBJ_obj2nid(const ASN1_OBJECT* object);
// Exact, case-sensitive; added objects are consulted before the built-in ones.
int OBJ_sn2nid(const char* name);
int OBJ_ln2nid(const char* name);
// The difference of the lengths when they differ, else the byte-wise comparison of the
// contents.
int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b);

// Binary search of count elements of size bytes from base, ordered by compare(key,
// element). Without a match: null, or with OBJ_FIND_LAST_PROBED the element compared
// last. With OBJ_FIND_FIRST_EQUAL a match steps back to the first of the equal elements.
constexpr int OBJ_FIND_LAST_PROBED = 0x01;
constexpr int OBJ_FIND_FIRST_EQUAL = 0x02;
using OBJ_FIND_COMPARE_FN = int (*)(const void* key, const void* element);
const void* OBJ_sorted_find(const void* key, const void* base, int count, int size,
                            OBJ_FIND_COMPARE_FN compare, int flags);

// ---------------------------------------------------------------------------------------
// Records

// A zeroed record with OBJ_FLAG_OWNED.
[[nodiscard]] ASN1_OBJECT* ASN1_OBJECT_new();
// Frees what the flags say is owned; a record without flags (a built-in row) is untouched.
void ASN1_OBJECT_free(const ASN1_OBJECT* object);
// A fully owned deep copy of a record made of these parts (flags OBJ_FLAG_OWNED_ALL).
[[nodiscard]] ASN1_OBJECT* ASN1_OBJECT_from_parts(int nid, const unsigned char* contents, int length,
                                                  const char* short_name, const char* long_name);
// The same record when OBJ_FLAG_OWNED is clear (built-in and other static records are
// shared), else a deep copy whose flags add OBJ_FLAG_OWNED_ALL.
[[nodiscard]] const ASN1_OBJECT* OBJ_dup(const ASN1_OBJECT* object);

// ---------------------------------------------------------------------------------------
// Run-time additions

// Stores a copy (OBJ_dup) indexed by each key it has, replacing the index entries of any
// earlier object with an equal key; the stored record lives until OBJ_free_added.
// Returns its NID, 0 on failure.
[[nodiscard]] int OBJ_add_object(const ASN1_OBJECT* object);
// The first of count fresh NIDs; 0 when count is negative or the NIDs would run out.
int OBJ_reserve_nids(int count);
// Discards the added table and every object stored in it.
void OBJ_free_added();
