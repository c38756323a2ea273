// The table of objects added at run time, as the lookups see it. It is made by the first
// OBJ_add_object and holds up to four index entries per object, one for each of its keys.
#pragma once

#include "crypto/objects/objects.h"

enum OBJ_ADDED_KIND : int {
  OBJ_ADDED_BY_CONTENTS = 0,
  OBJ_ADDED_BY_SHORT_NAME = 1,
  OBJ_ADDED_BY_LONG_NAME = 2,
  OBJ_ADDED_BY_NID = 3,
};

bool OBJ_added_table_exists();
// The stored object whose key of the given kind equals that of key; null when there is
// no table or no such object.
const ASN1_OBJECT* OBJ_added_find(OBJ_ADDED_KIND kind, const ASN1_OBJECT* key);
