// The operations of the built-in method, one file each; only the method table names them.
#pragma once

#include "crypto/rsa/rsa.h"

namespace kv::rsa {

int builtin_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int builtin_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int builtin_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int builtin_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int builtin_crt_mod_exp(BIGNUM* r, const BIGNUM* input, RSA* rsa, BN_CTX* ctx);

}  // namespace kv::rsa
