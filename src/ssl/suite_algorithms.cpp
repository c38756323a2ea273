// The algorithm slots that link suites to the cipher and digest layers, the disabled masks
// made from them, and the library-wide compression list (always empty here).
#include <atomic>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "ssl/suites.h"

namespace {

// The cipher slots, each filled by its registry name at initialisation. The slot of the
// cipher this library never provides and the Fortezza slot stay empty for good.
enum CipherSlot : int {
  kSlotDes,
  kSlotDes3,
  kSlotRc4,
  kSlotRc2,
  kSlotAbsent,
  kSlotFortezza,
  kSlotAes128,
  kSlotAes256,
  kSlotCamellia128,
  kSlotCamellia256,
  kSlotSeed,
  kCipherSlotCount,
};
enum DigestSlot : int { kSlotMd5, kSlotSha1, kDigestSlotCount };

struct CipherSlotName {
  CipherSlot slot;
  const char* name;
};
// CAMELLIA and SEED are not registered in this library, so those slots stay empty and the
// suites and keywords that need them drop out of every list.
constexpr CipherSlotName kCipherNames[] = {
    {kSlotDes, "DES-CBC"},
    {kSlotDes3, "DES-EDE3-CBC"},
    {kSlotRc4, "RC4"},
    {kSlotRc2, "RC2-CBC"},
    {kSlotAes128, "AES-128-CBC"},
    {kSlotAes256, "AES-256-CBC"},
    {kSlotCamellia128, "CAMELLIA-128-CBC"},
    {kSlotCamellia256, "CAMELLIA-256-CBC"},
    {kSlotSeed, "SEED-CBC"},
};

// Written only by the library's initialisation, read by every list build and key setup;
// atomic so that a second initialisation beside running connections is still defined.
std::atomic<const EVP_CIPHER*> cipher_slots[kCipherSlotCount];
std::atomic<const EVP_MD*> digest_slots[kDigestSlotCount];

const EVP_CIPHER* cipher_slot(CipherSlot slot) { return cipher_slots[slot].load(std::memory_order_acquire); }
const EVP_MD* digest_slot(DigestSlot slot) { return digest_slots[slot].load(std::memory_order_acquire); }

// The record cipher of the null-cipher suites: it copies the record unchanged.
int null_init(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) { return 1; }
int null_cipher(EVP_CIPHER_CTX*, unsigned char* out, const unsigned char* in, std::size_t length) {
  if (out != in && length > 0) std::memmove(out, in, length);
  return 1;
}
constexpr EVP_CIPHER kNullCipher = {
    .nid = 0,
    .block_size = 1,
    .key_length = 0,
    .iv_length = 0,
    .flags = EVP_CIPH_STREAM,
    .init = null_init,
    .do_cipher = null_cipher,
    .cleanup = nullptr,
    .state_size = 0,
    .set_asn1_params = nullptr,
    .get_asn1_params = nullptr,
    .ctrl = nullptr,
    .app_data = nullptr,
};

int compare_compression(const void* const* a, const void* const* b) {
  const int x = static_cast<const SSL_COMP*>(*a)->id;
  const int y = static_cast<const SSL_COMP*>(*b)->id;
  return (x > y) - (x < y);
}

SSL_COMP_STACK* compression_list = nullptr;  // under CRYPTO_LOCK_SSL

}  // namespace

void ssl_suite_disabled_masks(std::uint32_t* mask128, std::uint32_t* mask256) {
  std::uint32_t base = SSL_KX_FORTEZZA | SSL_KX_KRB5 | SSL_AUTH_KRB5;
  struct SlotBit {
    CipherSlot slot;
    std::uint32_t bit;
  };
  constexpr SlotBit kSlotBits[] = {
      {kSlotDes, SSL_ENC_DES},   {kSlotDes3, SSL_ENC_3DES},     {kSlotRc4, SSL_ENC_RC4},
      {kSlotRc2, SSL_ENC_RC2},   {kSlotAbsent, SSL_ENC_ABSENT}, {kSlotFortezza, SSL_ENC_FORTEZZA},
      {kSlotSeed, SSL_ENC_SEED},
  };
  for (const SlotBit& entry : kSlotBits) {
    if (cipher_slot(entry.slot) == nullptr) base |= entry.bit;
  }
  if (digest_slot(kSlotMd5) == nullptr) base |= SSL_MAC_MD5;
  if (digest_slot(kSlotSha1) == nullptr) base |= SSL_MAC_SHA1;
  const auto sized = [base](CipherSlot aes, CipherSlot camellia) {
    std::uint32_t mask = base;
    if (cipher_slot(aes) == nullptr) mask |= SSL_ENC_AES;
    if (cipher_slot(camellia) == nullptr) mask |= SSL_ENC_CAMELLIA;
    return mask;
  };
  *mask128 = sized(kSlotAes128, kSlotCamellia128);
  *mask256 = sized(kSlotAes256, kSlotCamellia256);
}

SSL_COMP_STACK* ssl_compression_methods() {
  {
    KV_READ_LOCKED(CRYPTO_LOCK_SSL);
    if (compression_list != nullptr) return compression_list;
  }
  KV_WRITE_LOCKED(CRYPTO_LOCK_SSL);
  // This library registers no compression method with a real type, so the list stays
  // empty and every connection goes without compression.
  if (compression_list == nullptr) compression_list = SSL_COMP_STACK::make(compare_compression);
  return compression_list;
}

int ssl_load_suite_algorithms() {
  for (const CipherSlotName& entry : kCipherNames) {
    cipher_slots[entry.slot].store(EVP_cipher_by_name(entry.name), std::memory_order_release);
  }
  digest_slots[kSlotMd5].store(EVP_digest_by_name("MD5"), std::memory_order_release);
  digest_slots[kSlotSha1].store(EVP_digest_by_name("SHA1"), std::memory_order_release);
  return ssl_compression_methods() != nullptr ? 1 : 0;
}

const SSL_COMP* ssl_find_compression(SSL_COMP_STACK* list, int id) {
  if (id == 0 || list == nullptr) return nullptr;
  for (int i = 0; i < list->count(); ++i) {
    if (const SSL_COMP* entry = list->value(i); entry->id == id) return entry;
  }
  return nullptr;
}

int ssl_cipher_get_algorithms(const SSL_CIPHER* suite, int compression_id, const EVP_CIPHER** cipher,
                              const EVP_MD** digest, const SSL_COMP** compression) {
  if (suite == nullptr) return 0;
  if (compression != nullptr) {
    *compression =
        compression_id == 0 ? nullptr : ssl_find_compression(ssl_compression_methods(), compression_id);
  }
  if (cipher == nullptr || digest == nullptr) return 0;
  const auto by_size = [suite](CipherSlot slot128, CipherSlot slot256) -> const EVP_CIPHER* {
    if (suite->alg_bits == 128) return cipher_slot(slot128);
    if (suite->alg_bits == 256) return cipher_slot(slot256);
    return nullptr;
  };
  switch (suite->algorithms & SSL_ENC_MASK) {
    case SSL_ENC_DES:
      *cipher = cipher_slot(kSlotDes);
      break;
    case SSL_ENC_3DES:
      *cipher = cipher_slot(kSlotDes3);
      break;
    case SSL_ENC_RC4:
      *cipher = cipher_slot(kSlotRc4);
      break;
    case SSL_ENC_RC2:
      *cipher = cipher_slot(kSlotRc2);
      break;
    case SSL_ENC_ABSENT:
      *cipher = cipher_slot(kSlotAbsent);
      break;
    case SSL_ENC_NULL:
      *cipher = &kNullCipher;
      break;
    case SSL_ENC_AES:
      *cipher = by_size(kSlotAes128, kSlotAes256);
      break;
    case SSL_ENC_CAMELLIA:
      *cipher = by_size(kSlotCamellia128, kSlotCamellia256);
      break;
    case SSL_ENC_SEED:
      *cipher = cipher_slot(kSlotSeed);
      break;
    default:
      *cipher = nullptr;
      break;  // Fortezza
  }
  switch (suite->algorithms & SSL_MAC_MASK) {
    case SSL_MAC_MD5:
      *digest = digest_slot(kSlotMd5);
      break;
    case SSL_MAC_SHA1:
      *digest = digest_slot(kSlotSha1);
      break;
    default:
      *digest = nullptr;
      break;
  }
  return *cipher != nullptr && *digest != nullptr ? 1 : 0;
}
