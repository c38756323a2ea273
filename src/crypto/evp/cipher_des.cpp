// The single-DES descriptors: ECB, CBC, OFB and CFB with 64-, 1- and 8-bit feedback.
#include "crypto/des/des.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_des_key.h"
#include "crypto/objects/objects.h"

namespace {

// Six constant descriptors connect single DES to the generic cipher layer. des_init expands the
// 8-byte key into the context's state block, and the mode bodies pass that schedule to the DES
// library together with the context's iv and, for 64-bit CFB and OFB, num. Random keys take
// another path: the flags send them to des_family_ctrl, which the triple-DES descriptors use too.
DES_key_schedule* schedule_of(EVP_CIPHER_CTX* context) {
  return static_cast<DES_key_schedule*>(context->state);
}

// Keys are taken as they come: derived key material has no parity bits, and a weak key is
// no likelier there than any other.
int des_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int) {
  // The direction is ignored because DES decrypts with the same subkeys in reverse order; one
  // schedule serves both.
  DES_set_key_unchecked(key, schedule_of(context));
  return 1;
}

int des_ecb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  DES_ecb_encrypt(in, out, length, schedule_of(context), context->encrypt);
  return 1;
}

int des_cbc(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // The ncbc variant writes the last ciphertext block back to iv. A routine that left iv alone
  // would make every further call restart the chain.
  DES_ncbc_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

int des_cfb64(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // The feedback block is 8 bytes, so 10 bytes starting from num 0 leave num at 2.
  DES_cfb64_encrypt(in, out, length, schedule_of(context), context->iv, &context->num, context->encrypt);
  return 1;
}

int des_ofb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  // Both directions XOR the same key stream, so encrypt is not passed.
  DES_ofb64_encrypt(in, out, length, schedule_of(context), context->iv, &context->num);
  return 1;
}

int des_cfb8(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  DES_cfb8_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

int des_cfb1(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  DES_cfb1_encrypt(in, out, length, schedule_of(context), context->iv, context->encrypt);
  return 1;
}

// A DES key with its parity bits is 8 bytes, the same as a block, so DES_BLOCK_SIZE serves for the
// key length too. EVP_CIPH_RAND_KEY makes EVP_CIPHER_CTX_rand_key use the control routine instead
// of plain random bytes.
constexpr EVP_CIPHER des(int nid, int block_size, unsigned long mode, EVP_CIPHER_DO_FN body) {
  return EVP_CIPHER{
      .nid = nid,
      .block_size = block_size,
      .key_length = DES_BLOCK_SIZE,
      .iv_length = DES_BLOCK_SIZE,
      .flags = mode | EVP_CIPH_RAND_KEY,
      .init = des_init,
      .do_cipher = body,
      .cleanup = nullptr,
      .state_size = static_cast<int>(sizeof(DES_key_schedule)),
      .set_asn1_params = EVP_CIPHER_set_asn1_iv,
      .get_asn1_params = EVP_CIPHER_get_asn1_iv,
      .ctrl = des_family_ctrl,
      .app_data = nullptr,
  };
}

constexpr EVP_CIPHER kDesEcb = des(NID_des_ecb, 8, EVP_CIPH_ECB, des_ecb);
constexpr EVP_CIPHER kDesCbc = des(NID_des_cbc, 8, EVP_CIPH_CBC, des_cbc);
// Block size 1 for the feedback modes means that no input has to be padded to 8 bytes.
constexpr EVP_CIPHER kDesCfb64 = des(NID_des_cfb, 1, EVP_CIPH_CFB, des_cfb64);
constexpr EVP_CIPHER kDesOfb = des(NID_des_ofb, 1, EVP_CIPH_OFB, des_ofb);
constexpr EVP_CIPHER kDesCfb1 = des(NID_des_cfb1, 1, EVP_CIPH_CFB, des_cfb1);
constexpr EVP_CIPHER kDesCfb8 = des(NID_des_cfb8, 1, EVP_CIPH_CFB, des_cfb8);

}  // namespace

// The address is the same on every call, and the constant is never to be freed.
const EVP_CIPHER* EVP_des_ecb() { return &kDesEcb; }
const EVP_CIPHER* EVP_des_cbc() { return &kDesCbc; }
const EVP_CIPHER* EVP_des_cfb64() { return &kDesCfb64; }
const EVP_CIPHER* EVP_des_ofb() { return &kDesOfb; }
const EVP_CIPHER* EVP_des_cfb1() { return &kDesCfb1; }
const EVP_CIPHER* EVP_des_cfb8() { return &kDesCfb8; }
