// RSA: the key record, the method table every operation runs through and its one built-in
// method, the five paddings, the PKCS #1 v1.5 signature with its DigestInfo, and the key
// items of the codec. This header is what other modules may call.
//
// The four operations take (flen, from, to, rsa, padding), write at most RSA_size bytes
// to `to` and return the output length, or -1 with one error on the queue.
#pragma once

#include "crypto/asn1/item.h"
#include "crypto/bn/bn.h"
#include "crypto/ex_data.h"

struct ENGINE;
struct RSA;

// ---------------------------------------------------------------------------------------
// Flags of the key record (its `flags` field) and of a method.

constexpr int RSA_FLAG_CACHE_PUBLIC = 0x02;   // keep a Montgomery context for n
constexpr int RSA_FLAG_CACHE_PRIVATE = 0x04;  // keep Montgomery contexts for p and q
constexpr int RSA_FLAG_BLINDING = 0x08;       // blinding switched on explicitly
constexpr int RSA_FLAG_EXT_PKEY = 0x20;       // private operations always use the method's CRT routine
constexpr int RSA_FLAG_SIGN_VER = 0x40;       // RSA_sign/RSA_verify use the method's own entries
// Kept for callers that set them; the built-in private operations are blinded and
// constant-time whatever they say.
constexpr int RSA_FLAG_NO_BLINDING = 0x80;
constexpr int RSA_FLAG_NO_CONSTTIME = 0x100;

// Padding codes.
constexpr int RSA_PKCS1_PADDING = 1;
constexpr int RSA_SSLV23_PADDING = 2;
constexpr int RSA_NO_PADDING = 3;
constexpr int RSA_PKCS1_OAEP_PADDING = 4;
constexpr int RSA_X931_PADDING = 5;

// The shared public-key limits: moduli above this many bits are refused, and public
// exponents above the second limit for moduli above the third.
constexpr int RSA_MAX_MODULUS_BITS = 16384;
constexpr int RSA_SMALL_MODULUS_BITS = 3072;
constexpr int RSA_MAX_PUBEXP_BITS = 64;

// The length of the MD5 and SHA-1 digests side by side, signed without a DigestInfo.
constexpr unsigned int RSA_MD5_SHA1_LENGTH = 36;

// ---------------------------------------------------------------------------------------
// The method table

using RSA_OPERATION_FN = int (*)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                 int padding);

struct RSA_METHOD {
  const char* name;
  RSA_OPERATION_FN rsa_pub_enc;
  RSA_OPERATION_FN rsa_pub_dec;
  RSA_OPERATION_FN rsa_priv_enc;
  RSA_OPERATION_FN rsa_priv_dec;
  // r = input^d mod n by the Chinese remainder theorem; 1 or 0.
  int (*rsa_mod_exp)(BIGNUM* r, const BIGNUM* input, RSA* rsa, BN_CTX* ctx);
  BN_MOD_EXP_FN bn_mod_exp;
  int (*init)(RSA* rsa);
  int (*finish)(RSA* rsa);
  int flags;
  char* app_data;
  int (*rsa_sign)(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
                  unsigned int* siglen, const RSA* rsa);
  int (*rsa_verify)(int type, const unsigned char* m, unsigned int m_len, const unsigned char* sigbuf,
                    unsigned int siglen, const RSA* rsa);
  int (*rsa_keygen)(RSA* rsa, int bits, BIGNUM* e, void* callback);
};

// The built-in method, "Halvik's PKCS#1 RSA".
const RSA_METHOD* RSA_PKCS1_builtin();
const RSA_METHOD* RSA_get_default_method();

// ---------------------------------------------------------------------------------------
// The key record

struct RSA {
  int pad;       // always 0
  long version;  // 0
  const RSA_METHOD* meth;
  ENGINE* engine;  // always null
  BIGNUM* n;
  BIGNUM* e;
  BIGNUM* d;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* dmp1;
  BIGNUM* dmq1;
  BIGNUM* iqmp;
  EX_DATA_HOLDER ex_data;
  int references;  // under lock 9
  int flags;
  // Made on first use, under lock 9.
  BN_MONT_CONTEXT* mont_n;
  BN_MONT_CONTEXT* mont_p;
  BN_MONT_CONTEXT* mont_q;
  char* locked_block;  // pinned memory for the private parts; null in this library
  // The blinding of the thread that made it, and the one every other thread shares.
  BN_BLINDING* blinding;
  BN_BLINDING* mt_blinding;
};

[[nodiscard]] RSA* RSA_new();
[[nodiscard]] RSA* RSA_new_method(ENGINE* engine);
void RSA_free(RSA* rsa);
// 1 when the count after the increment is above 1.
int RSA_up_ref(RSA* rsa);
// The modulus length in bytes: of every signature and ciphertext.
int RSA_size(const RSA* rsa);
// The method's flags; 0 for a null key.
int RSA_flags(const RSA* rsa);

// ---------------------------------------------------------------------------------------
// The operations, through the key's method.

int RSA_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int RSA_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int RSA_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int RSA_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);

// A new blinding record for the key, or null. ctx may be null.
[[nodiscard]] BN_BLINDING* RSA_setup_blinding(RSA* rsa, BN_CTX* ctx);

// PKCS #1 v1.5 signatures: a DigestInfo of the digest named by type (a NID), or for
// NID_md5_sha1 the 36 bytes as they are. siglen receives RSA_size. 1 or 0.
[[nodiscard]] int RSA_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
                           unsigned int* siglen, RSA* rsa);
// 1 for a good signature; 0 otherwise, with the reason on the queue.
[[nodiscard]] int RSA_verify(int type, const unsigned char* m, unsigned int m_len,
                             const unsigned char* sigbuf, unsigned int siglen, RSA* rsa);

// ---------------------------------------------------------------------------------------
// Paddings. The add functions fill tlen bytes at `to` (tlen is the modulus length) and
// return 1, or 0 (-1 for X9.31) on failure. The checks take the decrypted value, with or
// without its leading zero bytes (flen <= num, the modulus length), write the data to
// `to` (at most tlen bytes) and return its length, or -1.

[[nodiscard]] int RSA_padding_add_PKCS1_type_1(unsigned char* to, int tlen, const unsigned char* from,
                                               int flen);
int RSA_padding_check_PKCS1_type_1(unsigned char* to, int tlen, const unsigned char* from, int flen, int num);
[[nodiscard]] int RSA_padding_add_PKCS1_type_2(unsigned char* to, int tlen, const unsigned char* from,
                                               int flen);
int RSA_padding_check_PKCS1_type_2(unsigned char* to, int tlen, const unsigned char* from, int flen, int num);
[[nodiscard]] int RSA_padding_add_SSLv23(unsigned char* to, int tlen, const unsigned char* from, int flen);
int RSA_padding_check_SSLv23(unsigned char* to, int tlen, const unsigned char* from, int flen, int num);
[[nodiscard]] int RSA_padding_add_none(unsigned char* to, int tlen, const unsigned char* from, int flen);
int RSA_padding_check_none(unsigned char* to, int tlen, const unsigned char* from, int flen, int num);
[[nodiscard]] int RSA_padding_add_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from, int flen,
                                             const unsigned char* label, int llen);
int RSA_padding_check_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from, int flen, int num,
                                 const unsigned char* label, int llen);
[[nodiscard]] int RSA_padding_add_X931(unsigned char* to, int tlen, const unsigned char* from, int flen);
int RSA_padding_check_X931(unsigned char* to, int tlen, const unsigned char* from, int flen, int num);

struct EVP_MD;
// MGF1 of PKCS #1 v2.0 with the given digest, and with SHA-1: len mask bytes. 1 or 0.
[[nodiscard]] int PKCS1_MGF1(unsigned char* mask, long len, const unsigned char* seed, long seedlen,
                             const EVP_MD* digest);
[[nodiscard]] int MGF1(unsigned char* mask, long len, const unsigned char* seed, long seedlen);

// ---------------------------------------------------------------------------------------
// The key items: RSAPublicKey (n, e) and RSAPrivateKey (version, n, e, d, p, q, dmp1,
// dmq1, iqmp) of PKCS #1, both over the RSA record, made with RSA_new and freed with
// RSA_free.

extern const ASN1_ITEM RSAPublicKey_ITEM;
extern const ASN1_ITEM RSAPrivateKey_ITEM;

KV_ASN1_DECLARE_CODEC(RSA, RSAPublicKey);
KV_ASN1_DECLARE_CODEC(RSA, RSAPrivateKey);
