// The built-in object table: one row per NID, and three indexes of NIDs sorted by short
// name, by long name and by contents, all constant data made by tools/gen_objects.py. The
// orders here are the ones the indexes are sorted in; table.cpp proves at compile time
// that they are.
#pragma once

#include "crypto/objects/objects.h"

constexpr int OBJ_NUM_NAMED = 850;
constexpr int OBJ_NUM_WITH_CONTENTS = 804;

// Row n has nid n, except the vacant rows, which are all zero.
extern const ASN1_OBJECT kObjectTable[OBJ_NUM_BUILTIN];
extern const unsigned short kObjectsByShortName[OBJ_NUM_NAMED];
extern const unsigned short kObjectsByLongName[OBJ_NUM_NAMED];
extern const unsigned short kObjectsByContents[OBJ_NUM_WITH_CONTENTS];

// Byte-wise, as unsigned octets, the way the name indexes are sorted.
constexpr int OBJ_compare_names(const char* a, const char* b) {
  for (;; ++a, ++b) {
    auto x = static_cast<unsigned char>(*a);
    auto y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Length first, then the octets: the order of the contents index.
constexpr int OBJ_compare_contents(const ASN1_OBJECT& a, const ASN1_OBJECT& b) {
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  for (int i = 0; i < a.length; ++i) {
    if (a.data[i] != b.data[i]) return a.data[i] < b.data[i] ? -1 : 1;
  }
  return 0;
}
