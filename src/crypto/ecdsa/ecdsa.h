// ECDSA: signing with a key's private value, verification with its public point, the
// signature pair and its DER form SEQUENCE { INTEGER r, INTEGER s }, and the sign and
// verify entries of the ECDSA digest. A digest longer than the group order in bits is
// refused, not truncated.
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/ec/ec.h"

struct ECDSA_SIG {
  BIGNUM* r;
  BIGNUM* s;
};

struct ECDSA_METHOD {
  const char* name;
  ECDSA_SIG* (*ecdsa_do_sign)(const unsigned char* dgst, int dlen, const BIGNUM* kinv, const BIGNUM* rp,
                              EC_KEY* eckey);
  int (*ecdsa_sign_setup)(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
  // 1 valid, 0 invalid, -1 error.
  int (*ecdsa_do_verify)(const unsigned char* dgst, int dlen, const ECDSA_SIG* sig, EC_KEY* eckey);
  int flags;
  char* app_data;
};

const ECDSA_METHOD* ECDSA_builtin_method();
// The method of the key's ECDSA record (attached on first use), or null.
const ECDSA_METHOD* ECDSA_get_method(EC_KEY* key);

[[nodiscard]] ECDSA_SIG* ECDSA_do_sign(const unsigned char* dgst, int dlen, EC_KEY* eckey);
// With kinv and rp both given they are used (once) in place of a fresh set-up.
[[nodiscard]] ECDSA_SIG* ECDSA_do_sign_ex(const unsigned char* dgst, int dlen, const BIGNUM* kinv,
                                          const BIGNUM* rp, EC_KEY* eckey);
// A nonce's inverse and r made ahead: *kinv and *r are replaced.
[[nodiscard]] int ECDSA_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r);
// 1 valid, 0 invalid, -1 error.
[[nodiscard]] int ECDSA_do_verify(const unsigned char* dgst, int dlen, const ECDSA_SIG* sig, EC_KEY* eckey);
// The DER length of the longest signature for the key's group order.
int ECDSA_size(const EC_KEY* eckey);
// The sign and verify entries of the ECDSA digest: DER signatures of at most ECDSA_size
// octets. ECDSA_verify takes only the DER encoding with nothing after it and returns 1
// valid, 0 invalid, -1 for an encoding it does not take or an error.
[[nodiscard]] int ECDSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                             unsigned int* siglen, EC_KEY* eckey);
[[nodiscard]] int ECDSA_verify(int type, const unsigned char* dgst, int dlen, const unsigned char* sig,
                               int siglen, EC_KEY* eckey);

extern const ASN1_ITEM ECDSA_SIG_ITEM;
KV_ASN1_DECLARE_FUNCTIONS(ECDSA_SIG, ECDSA_SIG);
