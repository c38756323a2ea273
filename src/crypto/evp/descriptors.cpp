// The digest descriptors: each binds a core to the context's state block.
#include "crypto/evp/digest.h"
#include "crypto/md2/md2.h"
#include "crypto/md5/md5.h"
#include "crypto/objects/objects.h"
#include "crypto/sha/sha.h"

namespace {

// The state block is state_size bytes: the core's record followed by 4 spare bytes.
constexpr int kSpare = 4;

// The cast is unchecked, so each wrapper must name the same record type that its descriptor uses
// for state_size; a larger type would run past the allocated block.
template <typename State>
State* state_of(EVP_MD_CTX* context) {
  return static_cast<State*>(context->state);
}

// The wrappers give each core the signature that EVP_MD's function pointers need and pass its
// result back unchanged.
int md2_init(EVP_MD_CTX* c) { return MD2_Init(state_of<MD2_STATE>(c)); }
int md2_update(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return MD2_Update(state_of<MD2_STATE>(c), d, n);
}
// The core takes the output first and the state second, the reverse of the wrapper's order.
int md2_final(EVP_MD_CTX* c, unsigned char* out) { return MD2_Final(out, state_of<MD2_STATE>(c)); }

int md5_init(EVP_MD_CTX* c) { return MD5_Init(state_of<MD5_STATE>(c)); }
int md5_update(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return MD5_Update(state_of<MD5_STATE>(c), d, n);
}
int md5_final(EVP_MD_CTX* c, unsigned char* out) { return MD5_Final(out, state_of<MD5_STATE>(c)); }

// These three also serve kDss1 and kEcdsa, so a change here affects all the SHA-1 descriptors.
int sha1_init(EVP_MD_CTX* c) { return SHA1_Init(state_of<SHA1_STATE>(c)); }
int sha1_update(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return SHA1_Update(state_of<SHA1_STATE>(c), d, n);
}
int sha1_final(EVP_MD_CTX* c, unsigned char* out) { return SHA1_Final(out, state_of<SHA1_STATE>(c)); }

// SHA-224 and SHA-256 share one record type, update and final; only the init differs. An init must
// therefore run before the shared functions, as it alone tells the two apart.
int sha224_init(EVP_MD_CTX* c) { return SHA224_Init(state_of<SHA256_STATE>(c)); }
int sha256_init(EVP_MD_CTX* c) { return SHA256_Init(state_of<SHA256_STATE>(c)); }
int sha256_update(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return SHA256_Update(state_of<SHA256_STATE>(c), d, n);
}
// No digest length is passed on, so the wrapper itself does not distinguish a 28-byte result from
// a 32-byte one; out must have room for the descriptor's digest_size.
int sha256_final(EVP_MD_CTX* c, unsigned char* out) { return SHA256_Final(out, state_of<SHA256_STATE>(c)); }

// The same arrangement as for SHA-224: SHA-384 has its own init and runs on SHA-512's record,
// update and final.
int sha384_init(EVP_MD_CTX* c) { return SHA384_Init(state_of<SHA512_STATE>(c)); }
int sha512_init(EVP_MD_CTX* c) { return SHA512_Init(state_of<SHA512_STATE>(c)); }
int sha512_update(EVP_MD_CTX* c, const void* d, std::size_t n) {
  return SHA512_Update(state_of<SHA512_STATE>(c), d, n);
}
int sha512_final(EVP_MD_CTX* c, unsigned char* out) { return SHA512_Final(out, state_of<SHA512_STATE>(c)); }

// nid names the digest alone and sig_nid the digest combined with RSA. key_types lists the key
// kinds it pairs with, here both RSA identifiers, and the unused places are 0. The null hooks mean
// that the descriptor supplies no copy, cleanup, sign or verify step of its own.
constexpr EVP_MD kMd2 = {
    .nid = NID_md2,
    .sig_nid = NID_md2WithRSAEncryption,
    .digest_size = MD2_DIGEST_LENGTH,
    .flags = 0,
    .init = md2_init,
    .update = md2_update,
    .final = md2_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = MD2_BLOCK,
    .state_size = sizeof(MD2_STATE) + kSpare,
};

// block_size is the number of input bytes the compression function takes at a time, 64 for MD5,
// and is unrelated to the 16-byte result.
constexpr EVP_MD kMd5 = {
    .nid = NID_md5,
    .sig_nid = NID_md5WithRSAEncryption,
    .digest_size = MD5_DIGEST_LENGTH,
    .flags = 0,
    .init = md5_init,
    .update = md5_update,
    .final = md5_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 64,
    .state_size = sizeof(MD5_STATE) + kSpare,
};

// The RSA form of SHA-1. The two descriptors after it compute the same digest and differ only in
// their identifiers and key types, so the choice among the three matters for signatures and not
// for the hash value.
constexpr EVP_MD kSha1 = {
    .nid = NID_sha1,
    .sig_nid = NID_sha1WithRSAEncryption,
    .digest_size = SHA_DIGEST_LENGTH,
    .flags = 0,
    .init = sha1_init,
    .update = sha1_update,
    .final = sha1_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 64,
    .state_size = sizeof(SHA1_STATE) + kSpare,
};

// SHA-1 paired with DSA keys.
constexpr EVP_MD kDss1 = {
    .nid = NID_dsaEncryption,
    .sig_nid = NID_dsaWithSHA1,
    .digest_size = SHA_DIGEST_LENGTH,
    .flags = 0,
    .init = sha1_init,
    .update = sha1_update,
    .final = sha1_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_dsaEncryption, NID_dsaWithSHA, NID_dsaWithSHA1, NID_dsaWithSHA1_old, 0},
    .block_size = 64,
    .state_size = sizeof(SHA1_STATE) + kSpare,
};

// SHA-1 paired with elliptic-curve keys.
constexpr EVP_MD kEcdsa = {
    .nid = NID_ecdsa_with_SHA1,
    .sig_nid = NID_ecdsa_with_SHA1,
    .digest_size = SHA_DIGEST_LENGTH,
    .flags = 0,
    .init = sha1_init,
    .update = sha1_update,
    .final = sha1_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_id_ecPublicKey, 0, 0, 0, 0},
    .block_size = 64,
    .state_size = sizeof(SHA1_STATE) + kSpare,
};

// state_size must follow SHA256_STATE, the record that all three functions cast to, even though
// the result is shorter than SHA-256's.
constexpr EVP_MD kSha224 = {
    .nid = NID_sha224,
    .sig_nid = NID_sha224WithRSAEncryption,
    .digest_size = SHA224_DIGEST_LENGTH,
    .flags = 0,
    .init = sha224_init,
    .update = sha256_update,
    .final = sha256_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 64,
    .state_size = sizeof(SHA256_STATE) + kSpare,
};

// Differs from kSha224 in its identifiers, digest_size and init; the update and final pointers
// must stay the same in both while they share the record.
constexpr EVP_MD kSha256 = {
    .nid = NID_sha256,
    .sig_nid = NID_sha256WithRSAEncryption,
    .digest_size = SHA256_DIGEST_LENGTH,
    .flags = 0,
    .init = sha256_init,
    .update = sha256_update,
    .final = sha256_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 64,
    .state_size = sizeof(SHA256_STATE) + kSpare,
};

// The block is 128 bytes, not 64, because SHA-384 uses SHA-512's compression function; its 48-byte
// result does not change that.
constexpr EVP_MD kSha384 = {
    .nid = NID_sha384,
    .sig_nid = NID_sha384WithRSAEncryption,
    .digest_size = SHA384_DIGEST_LENGTH,
    .flags = 0,
    .init = sha384_init,
    .update = sha512_update,
    .final = sha512_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 128,
    .state_size = sizeof(SHA512_STATE) + kSpare,
};

// The largest result here, 64 bytes, so a buffer sized for this digest_size holds the output of
// any descriptor in this group.
constexpr EVP_MD kSha512 = {
    .nid = NID_sha512,
    .sig_nid = NID_sha512WithRSAEncryption,
    .digest_size = SHA512_DIGEST_LENGTH,
    .flags = 0,
    .init = sha512_init,
    .update = sha512_update,
    .final = sha512_final,
    .copy = nullptr,
    .cleanup = nullptr,
    .sign = nullptr,
    .verify = nullptr,
    .key_types = {NID_rsaEncryption, NID_rsa, 0, 0, 0},
    .block_size = 128,
    .state_size = sizeof(SHA512_STATE) + kSpare,
};

}  // namespace

// The accessors return the address of a constant with static lifetime: the caller never frees it,
// and repeated calls give the same pointer, so descriptors can be compared by address.
const EVP_MD* EVP_md2() { return &kMd2; }
const EVP_MD* EVP_md5() { return &kMd5; }
// Unlike its neighbours this one has C linkage and carries KESTRAV_API, so its symbol name is not
// mangled; changing the declaration would affect callers that link to it by name.
extern "C" KESTRAV_API const EVP_MD* EVP_sha1(void) { return &kSha1; }
const EVP_MD* EVP_dss1() { return &kDss1; }
const EVP_MD* EVP_ecdsa() { return &kEcdsa; }
const EVP_MD* EVP_sha224() { return &kSha224; }
const EVP_MD* EVP_sha256() { return &kSha256; }
const EVP_MD* EVP_sha384() { return &kSha384; }
const EVP_MD* EVP_sha512() { return &kSha512; }
