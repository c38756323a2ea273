// ECDH: the shared value of an EC key and a peer's point, the affine x of priv * peer,
// written big-endian in the field's length, optionally through a key-derivation function.
#pragma once

#include <cstddef>

#include "crypto/ec/ec.h"

// Derives *outlen bytes into out from the shared value; null on failure. On success
// *outlen holds the length written.
using ECDH_KDF = void* (*)(const void* in, size_t inlen, void* out, size_t* outlen);

struct ECDH_METHOD {
  const char* name;
  int (*compute_key)(void* out, size_t outlen, const EC_POINT* pub_key, EC_KEY* ecdh, ECDH_KDF kdf);
  int flags;
  char* app_data;
};

const ECDH_METHOD* ECDH_builtin_method();
// The method of the key's ECDH record (attached on first use), or null.
const ECDH_METHOD* ECDH_get_method(EC_KEY* key);

// The length written, or -1. The peer's point must lie on the key's curve and, times the
// cofactor, not be the point at infinity.
[[nodiscard]] int ECDH_compute_key(void* out, size_t outlen, const EC_POINT* pub_key, EC_KEY* ecdh,
                                   ECDH_KDF kdf);
