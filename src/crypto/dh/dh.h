// Diffie-Hellman: the key record with its method table, key generation and agreement,
// and the DER form of the parameters (SEQUENCE { INTEGER p, INTEGER g, INTEGER length
// OPTIONAL }) by which the protocol engine copies a server's group into a fresh record.
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/bn/bn.h"
#include "crypto/ex_data.h"

struct DH;

constexpr int DH_FLAG_CACHE_MONT_P = 0x01;
// Kept for the record's layout; the private value is exponentiated in constant time
// whatever this flag says.
constexpr int DH_FLAG_NO_EXP_CONSTTIME = 0x02;

// Agreement and key generation refuse larger moduli: one exponentiation on a prime of
// hundreds of thousands of bits would hold the processor for hours.
constexpr int DH_MAX_MODULUS_BITS = 10000;

struct DH_METHOD {
  const char* name;
  int (*generate_key)(DH* dh);
  // The secret's length, or -1.
  int (*compute_key)(unsigned char* key, const BIGNUM* pub, DH* dh);
  int (*bn_mod_exp)(const DH* dh, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CONTEXT* mont);
  int (*init)(DH* dh);
  int (*finish)(DH* dh);
  int flags;
  char* app_data;
  // Parameter generation does not exist in this library.
  int (*generate_params)(DH* dh, int prime_len, int generator, void* callback);
};

struct DH {
  int pad;
  int version;
  BIGNUM* p;
  BIGNUM* g;
  long length;  // bits of the private value; 0: the bit length of p minus one
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  int flags;
  BN_MONT_CONTEXT* mont_p;
  // X9.42 parameters: nothing sets them; the free routine releases any that are.
  BIGNUM* q;
  BIGNUM* j;
  unsigned char* seed;
  int seedlen;
  BIGNUM* counter;
  int references;
  EX_DATA_HOLDER ex_data;
  const DH_METHOD* meth;
  void* engine;
};

// DH_check_pub_key findings.
constexpr int DH_CHECK_PUBKEY_TOO_SMALL = 0x01;
constexpr int DH_CHECK_PUBKEY_TOO_LARGE = 0x02;

const DH_METHOD* DH_builtin_method();
[[nodiscard]] DH* DH_new();
void DH_free(DH* dh);
int DH_up_ref(DH* dh);
int DH_size(const DH* dh);
[[nodiscard]] int DH_generate_key(DH* dh);
// Writes the shared secret, big-endian without leading zero octets (so it may be shorter
// than DH_size), and returns its length; -1 on failure.
[[nodiscard]] int DH_compute_key(unsigned char* key, const BIGNUM* pub, DH* dh);
// 1, with the findings in *codes (0 for a value in 1 < pub < p - 1); 0 when a temporary
// cannot be made.
[[nodiscard]] int DH_check_pub_key(const DH* dh, const BIGNUM* pub, int* codes);

extern const ASN1_ITEM DHparams_ITEM;
KV_ASN1_DECLARE_CODEC(DH, DHparams);
// A new record holding copies of p, g and length (no keys), made through the DER form.
[[nodiscard]] DH* DHparams_dup(DH* dh);
