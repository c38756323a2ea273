// The triple-DES descriptors: two keys (the third is the first) in ECB, CBC, OFB and
// 64-bit CFB; three keys also in 1- and 8-bit CFB.
#include <cstring>

#include "crypto/des/des.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_des_key.h"
#include "crypto/objects/objects.h"

namespace {

// Triple DES for the generic cipher layer, built on three single-DES schedules kept side by side
// in the context's state block. The two init routines differ only in where the third schedule
// comes from: ede_init copies the first, ede3_init expands a third key part. After that the
// schedule has one shape, so the two-key and three-key descriptors share the same mode bodies.
// Those pass the three schedules to the DES library with the context's iv and, where a block may
// be left half used, num.
struct TripleSchedule {
  DES_key_schedule ks1;
  DES_key_schedule ks2;
  DES_key_schedule ks3;
};
// Three schedules of 128 bytes each, 16 rounds of 8 bytes, with no padding between them. A change
// to DES_key_schedule stops the build here.
static_assert(sizeof(TripleSchedule) == 384);

TripleSchedule* schedule_of(EVP_CIPHER_CTX* context) { return static_cast<TripleSchedule*>(context->state); }

int ede_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int) {
  TripleSchedule* s = schedule_of(context);
  // Reads 16 key bytes: 0 to 7 for ks1 and 8 to 15 for ks2.
  DES_set_key_unchecked(key, &s->ks1);
  DES_set_key_unchecked(key + DES_BLOCK_SIZE, &s->ks2);
  // Has to follow the setup of ks1. Copying the finished schedule gives the same result as
  // expanding the first key part again.
  std::memcpy(&s->ks3, &s->ks1, sizeof s->ks3);
  return 1;
}

int ede3_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int) {
  TripleSchedule* s = schedule_of(context);
  DES_set_key_unchecked(key, &s->ks1);
  DES_set_key_unchecked(key + DES_BLOCK_SIZE, &s->ks2);
  // The third part is bytes 16 to 23, so the caller must supply 24 bytes.
  DES_set_key_unchecked(key + 2 * DES_BLOCK_SIZE, &s->ks3);
  return 1;
}

int ede_ecb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  // Serves two-key contexts as well, since their ks3 already equals ks1.
  DES_ede3_ecb_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->encrypt);
  return 1;
}

int ede_cbc(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  // There is a single iv, so the chaining goes around the whole triple operation, not around each
  // DES stage.
  DES_ede3_cbc_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->iv, context->encrypt);
  return 1;
}

int ede_cfb64(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  // num keeps the place within the 8-byte feedback block from one call to the next.
  DES_ede3_cfb64_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->iv, &context->num,
                         context->encrypt);
  return 1;
}

int ede_ofb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  // encrypt is left out because the key stream is the same in both directions.
  DES_ede3_ofb64_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->iv, &context->num);
  return 1;
}

int ede_cfb8(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  // A step ends with each byte, so there is no position to keep and num stays unused.
  DES_ede3_cfb8_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->iv, context->encrypt);
  return 1;
}

int ede_cfb1(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  const TripleSchedule* s = schedule_of(context);
  DES_ede3_cfb1_encrypt(in, out, length, &s->ks1, &s->ks2, &s->ks3, context->iv, context->encrypt);
  return 1;
}

constexpr EVP_CIPHER triple(int nid, int block_size, int key_length, unsigned long mode,
                            EVP_CIPHER_DO_FN body) {
  // The key length picks the init routine: 16 selects ede_init, and any other value ede3_init,
  // which reads 24 bytes. A new descriptor must therefore pass 16 or 24.
  return EVP_CIPHER{
      .nid = nid,
      .block_size = block_size,
      .key_length = key_length,
      .iv_length = DES_BLOCK_SIZE,
      .flags = mode | EVP_CIPH_RAND_KEY,
      .init = key_length == 2 * DES_BLOCK_SIZE ? ede_init : ede3_init,
      .do_cipher = body,
      .cleanup = nullptr,
      .state_size = static_cast<int>(sizeof(TripleSchedule)),
      .set_asn1_params = EVP_CIPHER_set_asn1_iv,
      .get_asn1_params = EVP_CIPHER_get_asn1_iv,
      .ctrl = des_family_ctrl,
      .app_data = nullptr,
  };
}

// ECB and CBC report the true block size of 8; the feedback modes report 1 and take any length.
constexpr EVP_CIPHER kEdeEcb = triple(NID_des_ede, 8, 16, EVP_CIPH_ECB, ede_ecb);
constexpr EVP_CIPHER kEdeCbc = triple(NID_des_ede_cbc, 8, 16, EVP_CIPH_CBC, ede_cbc);
constexpr EVP_CIPHER kEdeCfb64 = triple(NID_des_ede_cfb, 1, 16, EVP_CIPH_CFB, ede_cfb64);
constexpr EVP_CIPHER kEdeOfb = triple(NID_des_ede_ofb, 1, 16, EVP_CIPH_OFB, ede_ofb);
// Same bodies as the two-key entries above; key length 24 and the object number make the
// difference.
constexpr EVP_CIPHER kEde3Ecb = triple(NID_des_ede3, 8, 24, EVP_CIPH_ECB, ede_ecb);
constexpr EVP_CIPHER kEde3Cbc = triple(NID_des_ede3_cbc, 8, 24, EVP_CIPH_CBC, ede_cbc);
constexpr EVP_CIPHER kEde3Cfb64 = triple(NID_des_ede3_cfb, 1, 24, EVP_CIPH_CFB, ede_cfb64);
constexpr EVP_CIPHER kEde3Ofb = triple(NID_des_ede3_ofb, 1, 24, EVP_CIPH_OFB, ede_ofb);
// The 1- and 8-bit feedback variants exist with three keys only.
constexpr EVP_CIPHER kEde3Cfb1 = triple(NID_des_ede3_cfb1, 1, 24, EVP_CIPH_CFB, ede_cfb1);
constexpr EVP_CIPHER kEde3Cfb8 = triple(NID_des_ede3_cfb8, 1, 24, EVP_CIPH_CFB, ede_cfb8);

}  // namespace

// This and EVP_des_ede_ecb return the same object, so comparing their pointers gives equality; its
// object number is NID_des_ede.
const EVP_CIPHER* EVP_des_ede() { return &kEdeEcb; }
const EVP_CIPHER* EVP_des_ede_ecb() { return &kEdeEcb; }
const EVP_CIPHER* EVP_des_ede_cbc() { return &kEdeCbc; }
const EVP_CIPHER* EVP_des_ede_cfb64() { return &kEdeCfb64; }
const EVP_CIPHER* EVP_des_ede_ofb() { return &kEdeOfb; }
// Likewise one object under two names, shared with EVP_des_ede3_ecb.
const EVP_CIPHER* EVP_des_ede3() { return &kEde3Ecb; }
const EVP_CIPHER* EVP_des_ede3_ecb() { return &kEde3Ecb; }
const EVP_CIPHER* EVP_des_ede3_cbc() { return &kEde3Cbc; }
const EVP_CIPHER* EVP_des_ede3_cfb64() { return &kEde3Cfb64; }
const EVP_CIPHER* EVP_des_ede3_ofb() { return &kEde3Ofb; }
const EVP_CIPHER* EVP_des_ede3_cfb1() { return &kEde3Cfb1; }
const EVP_CIPHER* EVP_des_ede3_cfb8() { return &kEde3Cfb8; }
