// Algorithm parameters of ciphers (the IV, and RC2's version and IV) and the object number
// that names a cipher in an algorithm identifier.
#include <atomic>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/evp/cipher.h"
#include "crypto/objects/objects.h"

namespace {

// Moves cipher parameters between a context and an ASN1_TYPE without depending on the ASN.1 code:
// the encoding goes through a table of functions held in this process-wide pointer. It is null
// until EVP_CIPHER_set_param_codec stores a table, and until then the IV functions fail. The param
// functions dispatch to the cipher's own hooks, while the asn1_iv pair handles a plain IV.
// EVP_CIPHER_type stands apart and only maps numbers.
std::atomic<const EVP_CIPHER_PARAM_CODEC*> g_codec{nullptr};

}  // namespace

// Only the pointer is stored, so the table must outlive its use. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees the filled table.
void EVP_CIPHER_set_param_codec(const EVP_CIPHER_PARAM_CODEC* codec) {
  g_codec.store(codec, std::memory_order_release);
}

const EVP_CIPHER_PARAM_CODEC* EVP_CIPHER_get_param_codec() { return g_codec.load(std::memory_order_acquire); }

// Returns -1 when there is no cipher or it has no hook, as with RC4; otherwise the hook's own
// result.
int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter) {
  if (context == nullptr || context->cipher == nullptr || context->cipher->set_asn1_params == nullptr)
    return -1;
  return context->cipher->set_asn1_params(context, parameter);
}

int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX* context, ASN1_TYPE* parameter) {
  if (context == nullptr || context->cipher == nullptr || context->cipher->get_asn1_params == nullptr)
    return -1;
  return context->cipher->get_asn1_params(context, parameter);
}

int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX* c, ASN1_TYPE* parameter) {
  if (c == nullptr || c->cipher == nullptr || parameter == nullptr) return 0;
  const EVP_CIPHER_PARAM_CODEC* codec = EVP_CIPHER_get_param_codec();
  if (codec == nullptr) return 0;
  const auto j = static_cast<unsigned int>(EVP_CIPHER_CTX_iv_length(c));
  KV_ASSERT(j <= sizeof(c->iv));
  // Encodes orig_iv, since iv may have moved on with the data already processed.
  return codec->set_octet_string(parameter, c->orig_iv, static_cast<int>(j));
}

int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX* c, ASN1_TYPE* parameter) {
  if (c == nullptr || c->cipher == nullptr || parameter == nullptr) return 0;
  const EVP_CIPHER_PARAM_CODEC* codec = EVP_CIPHER_get_param_codec();
  if (codec == nullptr) return -1;
  const auto l = static_cast<unsigned int>(EVP_CIPHER_CTX_iv_length(c));
  KV_ASSERT(l <= sizeof(c->iv));
  const int i = codec->get_octet_string(parameter, c->orig_iv, static_cast<int>(l));
  // The length must match exactly: a cipher with an 8-byte IV rejects a 16-byte string.
  if (i != static_cast<int>(l)) return -1;
  // Both copies must agree, so that processing starts from the decoded IV and a later restart
  // returns to it.
  if (i > 0) std::memcpy(c->iv, c->orig_iv, l);
  return i;
}

int EVP_CIPHER_type(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return 0;
  // The variants without an identifier of their own are named by their family's.
  switch (cipher->nid) {
    case NID_rc2_64_cbc:
    case NID_rc2_40_cbc:
      return NID_rc2_cbc;
    case NID_rc4_40:
      return NID_rc4;
    case NID_aes_128_cfb1:
    case NID_aes_128_cfb8:
      return NID_aes_128_cfb;
    case NID_aes_192_cfb1:
    case NID_aes_192_cfb8:
      return NID_aes_192_cfb;
    case NID_aes_256_cfb1:
    case NID_aes_256_cfb8:
      return NID_aes_256_cfb;
    case NID_des_cfb1:
    case NID_des_cfb8:
      return NID_des_cfb;
    default: {
      const ASN1_OBJECT* object = OBJ_nid2obj(cipher->nid);
      // A number with no encoded identifier cannot be written in an algorithm identifier, so it
      // yields 0.
      return object != nullptr && object->length > 0 ? cipher->nid : 0;
    }
  }
}
