// DSA: the key record with its method table, signing with its set-up, verification, the
// signature pair and the DER forms of signatures (SEQUENCE { INTEGER r, INTEGER s }), of
// the parameters (SEQUENCE { p, q, g }), of the public value (one INTEGER) and of the
// private key (SEQUENCE { version, p, q, g, y, x }).
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/bn/bn.h"
#include "crypto/ex_data.h"

struct DSA;

constexpr int DSA_FLAG_CACHE_MONT_P = 0x01;
// Kept for the record's layout; the nonce is exponentiated in constant time whatever this
// flag says.
constexpr int DSA_FLAG_NO_EXP_CONSTTIME = 0x02;

// Verification refuses larger moduli, and digests longer than this are refused outright.
constexpr int DSA_MAX_MODULUS_BITS = 10000;
constexpr unsigned int DSA_MAX_DIGEST_BYTES = 50;

struct DSA_SIG {
  BIGNUM* r;
  BIGNUM* s;
};

struct DSA_METHOD {
  const char* name;
  DSA_SIG* (*dsa_do_sign)(const unsigned char* dgst, int dlen, DSA* dsa);
  int (*dsa_sign_setup)(DSA* dsa, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
  // 1 valid, 0 invalid, -1 error.
  int (*dsa_do_verify)(const unsigned char* dgst, int dlen, const DSA_SIG* sig, DSA* dsa);
  int (*dsa_mod_exp)(DSA* dsa, BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CONTEXT* mont);
  int (*bn_mod_exp)(DSA* dsa, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CONTEXT* mont);
  int (*init)(DSA* dsa);
  int (*finish)(DSA* dsa);
  int flags;
  char* app_data;
  // Parameter and key generation do not exist in this library.
  int (*dsa_paramgen)(DSA* dsa, int bits, const unsigned char* seed, int seed_length, void* callback);
  int (*dsa_keygen)(DSA* dsa);
};

struct DSA {
  int pad;
  long version;
  int write_params;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* g;
  BIGNUM* pub_key;   // y = g^x mod p
  BIGNUM* priv_key;  // x
  // A k^-1 mod q and r made ahead for the next signature, normally null.
  BIGNUM* kinv;
  BIGNUM* r;
  int flags;
  BN_MONT_CONTEXT* mont_p;
  int references;
  EX_DATA_HOLDER ex_data;
  const DSA_METHOD* meth;
  void* engine;
};

const DSA_METHOD* DSA_builtin_method();
[[nodiscard]] DSA* DSA_new();
void DSA_free(DSA* dsa);
int DSA_up_ref(DSA* dsa);
// The DER length of the longest signature for q.
int DSA_size(const DSA* dsa);

[[nodiscard]] DSA_SIG* DSA_do_sign(const unsigned char* dgst, int dlen, DSA* dsa);
[[nodiscard]] int DSA_sign_setup(DSA* dsa, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
// 1 valid, 0 invalid, -1 error.
[[nodiscard]] int DSA_do_verify(const unsigned char* dgst, int dlen, const DSA_SIG* sig, DSA* dsa);

// The sign and verify entries of the DSA digest. DSA_sign writes the DER signature (at
// most DSA_size octets) to sig; DSA_verify accepts only the DER encoding with nothing
// after it, and returns 1 valid, 0 invalid, -1 for an encoding it does not take or an
// error.
[[nodiscard]] int DSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                           unsigned int* siglen, DSA* dsa);
[[nodiscard]] int DSA_verify(int type, const unsigned char* dgst, int dlen, const unsigned char* sig,
                             int siglen, DSA* dsa);

extern const ASN1_ITEM DSA_SIG_ITEM;
extern const ASN1_ITEM DSAparams_ITEM;
extern const ASN1_ITEM DSAPrivateKey_ITEM;
KV_ASN1_DECLARE_FUNCTIONS(DSA_SIG, DSA_SIG);
KV_ASN1_DECLARE_CODEC(DSA, DSAparams);
KV_ASN1_DECLARE_CODEC(DSA, DSAPrivateKey);
// The public value y alone, as one INTEGER: decoding stores it in the record (made when
// *value is null), encoding writes pub_key.
DSA* d2i_DSAPublicKey(DSA** value, const unsigned char** cursor, long length);
int i2d_DSAPublicKey(DSA* value, unsigned char** cursor);

// What the key container asks of a DSA key.
// Bits of p; 0 without p.
int DSA_bits(const DSA* dsa);
// 1 when p, q or g is missing.
int DSA_missing_parameters(const DSA* dsa);
// Replaces to's p, q and g by copies of from's; on failure (0) to is unchanged.
[[nodiscard]] int DSA_copy_parameters(DSA* to, const DSA* from);
// 1 when p, q and g are equal, else 0.
int DSA_cmp_parameters(const DSA* a, const DSA* b);
// 1 when the public values are equal, else 0.
int DSA_cmp_public(const DSA* a, const DSA* b);
