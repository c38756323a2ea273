// The RC2 descriptors: ECB, CBC, OFB and 64-bit CFB with a variable key length and effective
// key bits kept beside the schedule, and the 40- and 64-bit CBC variants.
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/objects/objects.h"
#include "crypto/rc2/rc2.h"

namespace {

// Adapts the RC2 core to the generic cipher interface. EVP_CipherInit_ex allocates this record as
// the context's state and sends EVP_CTRL_INIT, which fills key_bits; rc2_init then builds ks from
// the key, key_len and key_bits, and the mode functions use ks together with the context's IV and
// position. A change to the bits or the key length therefore takes effect only when a key is set
// afterwards. The ASN.1 hooks carry the bits and the IV as parameters.
struct Rc2State {
  int key_bits;  // effective key bits; control 0 sets them from the key length
  RC2_KEY ks;
};
// The descriptors pass this size as state_size: with a 4-byte int, 4 bytes of key_bits and 256 of
// schedule.
static_assert(sizeof(Rc2State) == 260);

Rc2State* state_of(EVP_CIPHER_CTX* context) { return static_cast<Rc2State*>(context->state); }

// The IV and direction are ignored: EVP_CipherInit_ex has already stored the IV, and one schedule
// serves both directions.
int rc2_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int) {
  Rc2State* s = state_of(context);
  RC2_set_key(&s->ks, context->key_len, key, s->key_bits);
  return 1;
}

// Takes whole blocks only: of 20 bytes it would process 16 and leave the last 4 untouched, still
// returning 1. The callers pass multiples of the block size.
int rc2_ecb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  for (; length >= RC2_BLOCK_SIZE; length -= RC2_BLOCK_SIZE, in += RC2_BLOCK_SIZE, out += RC2_BLOCK_SIZE) {
    RC2_ecb_encrypt(in, out, &state_of(context)->ks, context->encrypt);
  }
  return 1;
}

int rc2_cbc(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  RC2_cbc_encrypt(in, out, length, &state_of(context)->ks, context->iv, context->encrypt);
  return 1;
}

// num carries the position within the keystream block from call to call, so data may be split at
// any byte.
int rc2_cfb64(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  RC2_cfb64_encrypt(in, out, length, &state_of(context)->ks, context->iv, &context->num, context->encrypt);
  return 1;
}

// Takes no direction, because OFB XORs the same keystream to encrypt and to decrypt.
int rc2_ofb(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  RC2_ofb64_encrypt(in, out, length, &state_of(context)->ks, context->iv, &context->num);
  return 1;
}

// Returns 1 when done, 0 for a bad argument and -1 for a control it does not handle. key_bits is
// separate from key_len, so a 16-byte key can have 40 effective bits.
int rc2_ctrl(EVP_CIPHER_CTX* context, int type, int argument, void* pointer) {
  Rc2State* s = state_of(context);
  switch (type) {
    case EVP_CTRL_INIT:
      s->key_bits = context->key_len * 8;
      return 1;
    case EVP_CTRL_GET_RC2_KEY_BITS:
      if (pointer == nullptr) return 0;
      *static_cast<int*>(pointer) = s->key_bits;
      return 1;
    case EVP_CTRL_SET_RC2_KEY_BITS:
      if (argument <= 0) return 0;
      s->key_bits = argument;
      return 1;
    default:
      return -1;
  }
}

// The effective key bits travel as the version number of RFC 2268, section 6.
constexpr long kVersion128 = 58;
constexpr long kVersion64 = 120;
constexpr long kVersion40 = 160;

// Asks through the control rather than reading the state: 40 bits give 160. Sizes other than 128,
// 64 and 40 have no version here and give 0.
long bits_to_version(EVP_CIPHER_CTX* context) {
  int bits = 0;
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits) <= 0) return 0;
  switch (bits) {
    case 128:
      return kVersion128;
    case 64:
      return kVersion64;
    case 40:
      return kVersion40;
    default:
      return 0;
  }
}

// 0 (with the error queued) for a version this library does not know.
int version_to_bits(long version) {
  switch (version) {
    case kVersion128:
      return 128;
    case kVersion64:
      return 64;
    case kVersion40:
      return 40;
    default:
      KV_ERR(ERR_LIB_EVP, EVP_F_RC2_MAGIC_TO_METH, EVP_R_UNSUPPORTED_KEY_SIZE);
      return 0;
  }
}

int rc2_set_asn1(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter) {
  const EVP_CIPHER_PARAM_CODEC* codec = EVP_CIPHER_get_param_codec();
  if (parameter == nullptr || codec == nullptr) return 0;
  return codec->set_int_octet_string(parameter, bits_to_version(context), context->orig_iv,
                                     EVP_CIPHER_CTX_iv_length(context));
}

// Returns the IV length on success, 0 for a null parameter and -1 for other failures. The caller
// must set the key afterwards, since no schedule is built here.
int rc2_get_asn1(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter) {
  if (parameter == nullptr) return 0;
  const EVP_CIPHER_PARAM_CODEC* codec = EVP_CIPHER_get_param_codec();
  if (codec == nullptr) return -1;
  // Decoded into a local buffer so that the context is untouched until both the length and the
  // version have been accepted.
  unsigned char iv[EVP_MAX_IV_LENGTH];
  const auto l = static_cast<unsigned int>(EVP_CIPHER_CTX_iv_length(context));
  KV_ASSERT(l <= sizeof(iv));
  long version = 0;
  const int i = codec->get_int_octet_string(parameter, &version, iv, static_cast<int>(l));
  if (i != static_cast<int>(l)) return -1;
  const int bits = version_to_bits(version);
  if (bits == 0) return -1;
  // Null cipher and key and a direction of -1 keep all three as they are; only the IV is replaced
  // and the counters reset.
  if (i > 0 && EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, -1) == 0) return -1;
  // The parameters carry no separate key length, so it is taken from the bits: version 160 means
  // 40 bits and a 5-byte key.
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr) <= 0 ||
      EVP_CIPHER_CTX_set_key_length(context, bits / 8) == 0) {
    return -1;
  }
  return i;
}

// EVP_CIPH_CTRL_INIT is needed in the flags, or key_bits would not be set before the first key.
constexpr EVP_CIPHER rc2(int nid, int block_size, int key_length, unsigned long mode, EVP_CIPHER_DO_FN body) {
  return EVP_CIPHER{
      .nid = nid,
      .block_size = block_size,
      .key_length = key_length,
      .iv_length = RC2_BLOCK_SIZE,
      .flags = mode | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT,
      .init = rc2_init,
      .do_cipher = body,
      .cleanup = nullptr,
      .state_size = static_cast<int>(sizeof(Rc2State)),
      .set_asn1_params = rc2_set_asn1,
      .get_asn1_params = rc2_get_asn1,
      .ctrl = rc2_ctrl,
      .app_data = nullptr,
  };
}

constexpr EVP_CIPHER kRc2Cbc = rc2(NID_rc2_cbc, 8, 16, EVP_CIPH_CBC, rc2_cbc);
constexpr EVP_CIPHER kRc2Ecb = rc2(NID_rc2_ecb, 8, 16, EVP_CIPH_ECB, rc2_ecb);
// CFB and OFB declare a block size of 1, so the update code buffers nothing and adds no padding,
// though the IV is still 8 bytes.
constexpr EVP_CIPHER kRc2Cfb64 = rc2(NID_rc2_cfb, 1, 16, EVP_CIPH_CFB, rc2_cfb64);
constexpr EVP_CIPHER kRc2Ofb = rc2(NID_rc2_ofb, 1, 16, EVP_CIPH_OFB, rc2_ofb);
constexpr EVP_CIPHER kRc2_64Cbc = rc2(NID_rc2_64_cbc, 8, 8, EVP_CIPH_CBC, rc2_cbc);
// The short variants differ from kRc2Cbc only in number and key length; the initial control turns
// 5 bytes into 40 effective bits.
constexpr EVP_CIPHER kRc2_40Cbc = rc2(NID_rc2_40_cbc, 8, 5, EVP_CIPH_CBC, rc2_cbc);

}  // namespace

const EVP_CIPHER* EVP_rc2_cbc() { return &kRc2Cbc; }
const EVP_CIPHER* EVP_rc2_ecb() { return &kRc2Ecb; }
const EVP_CIPHER* EVP_rc2_cfb64() { return &kRc2Cfb64; }
const EVP_CIPHER* EVP_rc2_ofb() { return &kRc2Ofb; }
const EVP_CIPHER* EVP_rc2_64_cbc() { return &kRc2_64Cbc; }
const EVP_CIPHER* EVP_rc2_40_cbc() { return &kRc2_40Cbc; }
