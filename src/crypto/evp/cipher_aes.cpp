// The AES descriptors: three key sizes in ECB, CBC, OFB and CFB with 128-, 1- and 8-bit
// feedback.
#include "crypto/aes/aes.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/objects/objects.h"

namespace {

// Eighteen constant descriptors tie AES to the generic cipher layer: three key sizes, each in six
// mode variants. Setting a key runs aes_init, which expands it into the context's state block; the
// mode bodies then read that schedule through schedule_of and hand the data to the AES library.
// What must survive between calls lives in the context: iv carries the chaining value, and num the
// position inside a feedback block for OFB and 128-bit CFB. The state block must therefore be
// allocated, with state_size bytes, before init or a body runs.
AES_KEY* schedule_of(EVP_CIPHER_CTX* context) { return static_cast<AES_KEY*>(context->state); }

// The feedback modes run the forward cipher in both directions; only ECB and CBC decryption
// need the inverse cipher's schedule.
int aes_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int encrypt) {
  const unsigned long mode = context->cipher->flags & EVP_CIPH_MODE;
  // The length is read from the context, not the descriptor. No descriptor here has
  // EVP_CIPH_VARIABLE_LENGTH, so EVP_CIPHER_CTX_set_key_length accepts just the length already
  // set: 16, 24 or 32 bytes become 128, 192 or 256 bits.
  const int bits = context->key_len * 8;
  // For ECB and CBC the schedule is tied to the direction, so turning such a context from
  // encryption to decryption needs the key again, not just a new encrypt flag. Decrypting with
  // kAes256Cbc builds the inverse schedule, with kAes256Ofb the forward one.
  const int status = (mode == EVP_CIPH_ECB || mode == EVP_CIPH_CBC) && encrypt == 0
                         ? AES_set_decrypt_key(key, bits, schedule_of(context))
                         : AES_set_encrypt_key(key, bits, schedule_of(context));
  // The AES library signals a bad key setup with a negative number and success with 0, while this
  // layer uses 1 for success and 0 for failure, so the status can't be returned as it is.
  if (status < 0) {
    KV_ERR(ERR_LIB_EVP, EVP_F_AES_INIT_KEY, EVP_R_AES_KEY_SETUP_FAILED);
    return 0;
  }
  return 1;
}

int aes_ecb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // Blocks are independent in ECB, so neither iv nor num takes part.
  AES_ecb_encrypt(in, out, length, schedule_of(context), context->encrypt);
  return 1;
}

int aes_cbc(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // iv is passed to be updated: it ends up holding the last ciphertext block, which lets the next
  // call continue the same chain.
  AES_cbc_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

int aes_cfb128(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // num lets a call stop in the middle of a block. Starting from 0, a call of 20 bytes uses one
  // block and 4 bytes of the next and leaves num at 4, where the next call resumes.
  AES_cfb128_encrypt(in, out, length, schedule_of(context), context->iv, &context->num, context->encrypt);
  return 1;
}

int aes_ofb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // No direction is passed, because OFB XORs the same key stream over the data for encryption and
  // decryption.
  AES_ofb128_encrypt(in, out, length, schedule_of(context), context->iv, &context->num);
  return 1;
}

int aes_cfb8(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // Every byte completes a feedback step of its own, so iv alone carries the state and num is not
  // needed.
  AES_cfb8_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

int aes_cfb1(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  AES_cfb1_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

// Fills in what the variants share. The flags hold nothing but the mode, and ctrl is null, so
// control requests are refused and EVP_CIPHER_CTX_rand_key draws plain random bytes. ECB also
// reports a 16-byte IV, though aes_ecb never reads it.
constexpr EVP_CIPHER aes(int nid, int block_size, int key_length, unsigned long mode, EVP_CIPHER_DO_FN body) {
  return EVP_CIPHER{
      .nid = nid,
      .block_size = block_size,
      .key_length = key_length,
      .iv_length = AES_BLOCK_SIZE,
      .flags = mode,
      .init = aes_init,
      .do_cipher = body,
      .cleanup = nullptr,
      .state_size = static_cast<int>(sizeof(AES_KEY)),
      .set_asn1_params = EVP_CIPHER_set_asn1_iv,
      .get_asn1_params = EVP_CIPHER_get_asn1_iv,
      .ctrl = nullptr,
      .app_data = nullptr,
  };
}

// The second number is the block size the layer sees: 16 makes ECB and CBC work in whole blocks, 1
// lets OFB and CFB take any length. The third is the key length in bytes.
constexpr EVP_CIPHER kAes128Ecb = aes(NID_aes_128_ecb, 16, 16, EVP_CIPH_ECB, aes_ecb);
constexpr EVP_CIPHER kAes128Cbc = aes(NID_aes_128_cbc, 16, 16, EVP_CIPH_CBC, aes_cbc);
constexpr EVP_CIPHER kAes128Ofb = aes(NID_aes_128_ofb, 1, 16, EVP_CIPH_OFB, aes_ofb);
constexpr EVP_CIPHER kAes128Cfb128 = aes(NID_aes_128_cfb, 1, 16, EVP_CIPH_CFB, aes_cfb128);
// All three CFB widths carry the same mode bits; only the body and the object number tell them
// apart.
constexpr EVP_CIPHER kAes128Cfb1 = aes(NID_aes_128_cfb1, 1, 16, EVP_CIPH_CFB, aes_cfb1);
constexpr EVP_CIPHER kAes128Cfb8 = aes(NID_aes_128_cfb8, 1, 16, EVP_CIPH_CFB, aes_cfb8);
constexpr EVP_CIPHER kAes192Ecb = aes(NID_aes_192_ecb, 16, 24, EVP_CIPH_ECB, aes_ecb);
constexpr EVP_CIPHER kAes192Cbc = aes(NID_aes_192_cbc, 16, 24, EVP_CIPH_CBC, aes_cbc);
constexpr EVP_CIPHER kAes192Ofb = aes(NID_aes_192_ofb, 1, 24, EVP_CIPH_OFB, aes_ofb);
constexpr EVP_CIPHER kAes192Cfb128 = aes(NID_aes_192_cfb, 1, 24, EVP_CIPH_CFB, aes_cfb128);
constexpr EVP_CIPHER kAes192Cfb1 = aes(NID_aes_192_cfb1, 1, 24, EVP_CIPH_CFB, aes_cfb1);
constexpr EVP_CIPHER kAes192Cfb8 = aes(NID_aes_192_cfb8, 1, 24, EVP_CIPH_CFB, aes_cfb8);
constexpr EVP_CIPHER kAes256Ecb = aes(NID_aes_256_ecb, 16, 32, EVP_CIPH_ECB, aes_ecb);
constexpr EVP_CIPHER kAes256Cbc = aes(NID_aes_256_cbc, 16, 32, EVP_CIPH_CBC, aes_cbc);
constexpr EVP_CIPHER kAes256Ofb = aes(NID_aes_256_ofb, 1, 32, EVP_CIPH_OFB, aes_ofb);
constexpr EVP_CIPHER kAes256Cfb128 = aes(NID_aes_256_cfb, 1, 32, EVP_CIPH_CFB, aes_cfb128);
constexpr EVP_CIPHER kAes256Cfb1 = aes(NID_aes_256_cfb1, 1, 32, EVP_CIPH_CFB, aes_cfb1);
constexpr EVP_CIPHER kAes256Cfb8 = aes(NID_aes_256_cfb8, 1, 32, EVP_CIPH_CFB, aes_cfb8);

}  // namespace

// Each accessor returns the address of one static constant, so descriptors can be compared by
// pointer and must not be freed.
const EVP_CIPHER* EVP_aes_128_ecb() { return &kAes128Ecb; }
const EVP_CIPHER* EVP_aes_128_cbc() { return &kAes128Cbc; }
const EVP_CIPHER* EVP_aes_128_ofb() { return &kAes128Ofb; }
const EVP_CIPHER* EVP_aes_128_cfb128() { return &kAes128Cfb128; }
const EVP_CIPHER* EVP_aes_128_cfb1() { return &kAes128Cfb1; }
const EVP_CIPHER* EVP_aes_128_cfb8() { return &kAes128Cfb8; }
const EVP_CIPHER* EVP_aes_192_ecb() { return &kAes192Ecb; }
const EVP_CIPHER* EVP_aes_192_cbc() { return &kAes192Cbc; }
const EVP_CIPHER* EVP_aes_192_ofb() { return &kAes192Ofb; }
const EVP_CIPHER* EVP_aes_192_cfb128() { return &kAes192Cfb128; }
const EVP_CIPHER* EVP_aes_192_cfb1() { return &kAes192Cfb1; }
const EVP_CIPHER* EVP_aes_192_cfb8() { return &kAes192Cfb8; }
const EVP_CIPHER* EVP_aes_256_ecb() { return &kAes256Ecb; }
const EVP_CIPHER* EVP_aes_256_cbc() { return &kAes256Cbc; }
const EVP_CIPHER* EVP_aes_256_ofb() { return &kAes256Ofb; }
const EVP_CIPHER* EVP_aes_256_cfb128() { return &kAes256Cfb128; }
const EVP_CIPHER* EVP_aes_256_cfb1() { return &kAes256Cfb1; }
const EVP_CIPHER* EVP_aes_256_cfb8() { return &kAes256Cfb8; }
