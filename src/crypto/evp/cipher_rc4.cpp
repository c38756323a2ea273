// The RC4 descriptors: 128-bit and 40-bit default keys, any key length on request.
#include "crypto/evp/cipher.h"
#include "crypto/objects/objects.h"
#include "crypto/rc4/rc4.h"

namespace {

// Adapts RC4 to the generic cipher interface, with the RC4_KEY in the context's state block as the
// only working data. rc4_init fills it from key_len bytes, and each rc4_cipher call then advances
// it, so consecutive calls continue one keystream. Starting again needs the key, since there is no
// IV to restart from.
RC4_KEY* state_of(EVP_CIPHER_CTX* context) { return static_cast<RC4_KEY*>(context->state); }

int rc4_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char*, int) {
  RC4_set_key(state_of(context), context->key_len, key);
  return 1;
}

// Direction does not matter: the same XOR encrypts and decrypts.
int rc4_cipher(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t length) {
  RC4(state_of(context), length, in, out);
  return 1;
}

constexpr EVP_CIPHER rc4(int nid, int key_length) {
  return EVP_CIPHER{
      .nid = nid,
      .block_size = 1,
      .key_length = key_length,
      .iv_length = 0,
      .flags = EVP_CIPH_STREAM | EVP_CIPH_VARIABLE_LENGTH,
      .init = rc4_init,
      .do_cipher = rc4_cipher,
      .cleanup = nullptr,
      .state_size = static_cast<int>(sizeof(RC4_KEY)),
      .set_asn1_params = nullptr,
      .get_asn1_params = nullptr,
      .ctrl = nullptr,
      .app_data = nullptr,
  };
}

// Both share the same functions and differ in number and default key length, 16 or 5 bytes.
constexpr EVP_CIPHER kRc4 = rc4(NID_rc4, 16);
constexpr EVP_CIPHER kRc4_40 = rc4(NID_rc4_40, 5);

}  // namespace

const EVP_CIPHER* EVP_rc4() { return &kRc4; }
const EVP_CIPHER* EVP_rc4_40() { return &kRc4_40; }
