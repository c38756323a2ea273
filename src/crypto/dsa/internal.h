// The operations of the built-in DSA method, shared between the files that hold them.
#pragma once

#include "crypto/dsa/dsa.h"

DSA_SIG* dsa_builtin_do_sign(const unsigned char* dgst, int dlen, DSA* dsa);
int dsa_builtin_sign_setup(DSA* dsa, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
int dsa_builtin_do_verify(const unsigned char* dgst, int dlen, const DSA_SIG* sig, DSA* dsa);

// The Montgomery context for p cached in the record (made on first use under the DSA
// lock), or null when the record does not cache one; *failed tells the two nulls apart.
BN_MONT_CONTEXT* dsa_cached_mont(DSA* dsa, BN_CTX* ctx, bool* failed);
