// The operations of each key family, and the constant table the container picks them
// from by the key's base family. A family joins the container with one entry: its record
// of operations (in pkey/<family>_type.cpp) and one line in the table (types.cpp).
#pragma once

#include "crypto/err/err.h"
#include "crypto/pkey/pkey.h"

#define KV_EVP_ERR(function, reason) KV_ERR(ERR_LIB_EVP, (function), (reason))

namespace kv::pkey {

struct KeyTypeOps {
  int type;  // the base family
  // Reference counting of the family's record.
  void (*free)(void* record);
  int (*up_ref)(void* record);
  // Sizes; null for a family without signatures (size 0) or without bits (0).
  int (*size)(const void* record);
  int (*bits)(const void* record);
  // Parameters; null where the family has none: never missing, nothing to copy, not
  // comparable (-1).
  int (*missing_parameters)(const void* record);
  int (*copy_parameters)(void* to, const void* from);
  int (*cmp_parameters)(const void* a, const void* b);
  // The public parts: 1 same, 0 different, -2 cannot tell. Null: -2.
  int (*cmp)(const void* a, const void* b);
  // The signature routines of the digest layer's shape; null where there are none.
  EVP_MD_SIGN_FN sign;
  EVP_MD_VERIFY_FN verify;
};

// The entry for a base family, or null.
const KeyTypeOps* ops_for(int type);

// The entries, one a family.
extern const KeyTypeOps kRsaOps;
extern const KeyTypeOps kDsaOps;
extern const KeyTypeOps kDhOps;
extern const KeyTypeOps kEcOps;

}  // namespace kv::pkey
