// The key container: one record for a key of any family (RSA, DSA, DH, EC), reference
// counted under lock 10, and the two signature operations of the digest layer that hand
// a finished digest to the family's sign or verify routine. This header is what other
// modules may call.
#pragma once

#include "crypto/evp/digest.h"
#include "crypto/stack/stack.h"

struct RSA;
struct DSA;
struct DH;
struct EC_KEY;

// Base families (their object numbers); a key of none of them is type 0.
constexpr int EVP_PKEY_NONE = 0;
constexpr int EVP_PKEY_RSA = 6;     // rsaEncryption
constexpr int EVP_PKEY_RSA2 = 19;   // the short RSA object, an alias of 6
constexpr int EVP_PKEY_DH = 28;     // dhKeyAgreement
constexpr int EVP_PKEY_DSA = 116;   // dsaEncryption
constexpr int EVP_PKEY_DSA1 = 67;   // dsaEncryption-old
constexpr int EVP_PKEY_DSA2 = 66;   // dsaWithSHA
constexpr int EVP_PKEY_DSA3 = 113;  // dsaWithSHA1
constexpr int EVP_PKEY_DSA4 = 70;   // dsaWithSHA1-old
constexpr int EVP_PKEY_EC = 408;    // id-ecPublicKey

struct EVP_PKEY {
  int type;       // the base family, EVP_PKEY_NONE while empty
  int save_type;  // the code given at assignment, perhaps an alias
  int references;
  union {
    void* ptr;
    RSA* rsa;
    DSA* dsa;
    DH* dh;
    EC_KEY* ec;
  } pkey;                 // the record, owned through one reference
  int save_parameters;    // 1 at creation: DSA and EC keys write their parameters out
  PTR_STACK* attributes;  // certificate-request attributes, null unless set
};

// The base family of a code, 0 for a code of no family.
int EVP_PKEY_type(int code);

[[nodiscard]] EVP_PKEY* EVP_PKEY_new();
void EVP_PKEY_free(EVP_PKEY* key);
// Adds a reference; the count after it.
int EVP_PKEY_up_ref(EVP_PKEY* key);

// Stores record (taking over the caller's reference), releasing one already held. 1, or
// 0 for a null key or record, or a code of a family the container cannot hold.
[[nodiscard]] int EVP_PKEY_assign(EVP_PKEY* key, int code, void* record);
[[nodiscard]] inline int EVP_PKEY_assign_RSA(EVP_PKEY* key, RSA* rsa) {
  return EVP_PKEY_assign(key, EVP_PKEY_RSA, rsa);
}

// Stores record with a reference of the container's own: the caller keeps its reference.
[[nodiscard]] int EVP_PKEY_set1_RSA(EVP_PKEY* key, RSA* rsa);
[[nodiscard]] int EVP_PKEY_set1_DSA(EVP_PKEY* key, DSA* dsa);
[[nodiscard]] int EVP_PKEY_set1_DH(EVP_PKEY* key, DH* dh);
[[nodiscard]] int EVP_PKEY_set1_EC_KEY(EVP_PKEY* key, EC_KEY* ec);
// The record with one more reference for the caller, or null when the key is of another
// family ("expecting an rsa key" and its like).
[[nodiscard]] RSA* EVP_PKEY_get1_RSA(EVP_PKEY* key);
[[nodiscard]] DSA* EVP_PKEY_get1_DSA(EVP_PKEY* key);
[[nodiscard]] DH* EVP_PKEY_get1_DH(EVP_PKEY* key);
[[nodiscard]] EC_KEY* EVP_PKEY_get1_EC_KEY(EVP_PKEY* key);

// The largest signature in bytes (0 for DH, an empty key or null), and the key's size in
// bits (the RSA modulus, the DSA prime, the EC group order; 0 otherwise).
int EVP_PKEY_size(const EVP_PKEY* key);
int EVP_PKEY_bits(const EVP_PKEY* key);

// 1 for a DSA key without p, q or g, or an EC key without a group; else 0.
int EVP_PKEY_missing_parameters(const EVP_PKEY* key);
// Replaces to's parameters by copies of from's. 1 or 0.
[[nodiscard]] int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from);
// 1 equal, 0 different, -1 when the two keys are not both of a family with parameters.
int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b);
// 1 the same key, 0 different, -1 different families, -2 keys that cannot be compared.
int EVP_PKEY_cmp(const EVP_PKEY* a, const EVP_PKEY* b);

// Finish a copy of the running digest (the caller's context stays usable) and sign or
// verify its value with the key's family's routine. Sign: 1 or 0, *siglen set.
// Verify: 1 good, 0 bad, -1 a key the digest does not pair with (or, for DSA and EC, a
// signature that is no valid encoding).
[[nodiscard]] int EVP_SignFinal(EVP_MD_CTX* ctx, unsigned char* sig, unsigned int* siglen, EVP_PKEY* key);
[[nodiscard]] int EVP_VerifyFinal(EVP_MD_CTX* ctx, const unsigned char* sig, unsigned int siglen,
                                  EVP_PKEY* key);

// The routine that frees one certificate-request attribute. The attributes belong to the
// certificate layer, which installs it; until then a key's attribute stack is freed
// without its items (nothing in the library sets attributes).
void EVP_PKEY_set_attribute_free(PTR_STACK_FREE_FN free_attribute);
