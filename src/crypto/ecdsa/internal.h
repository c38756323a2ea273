// The operations of the built-in ECDSA method, shared between the files that hold them.
#pragma once

#include "crypto/ecdsa/ecdsa.h"

ECDSA_SIG* ecdsa_builtin_do_sign(const unsigned char* dgst, int dlen, const BIGNUM* kinv, const BIGNUM* rp,
                                 EC_KEY* eckey);
int ecdsa_builtin_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
int ecdsa_builtin_do_verify(const unsigned char* dgst, int dlen, const ECDSA_SIG* sig, EC_KEY* eckey);
// The x coordinate of a point, read by the method's field type.
int ecdsa_affine_x(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BN_CTX* ctx);
