#include "crypto/hmac/hmac.h"

#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

// Side channels: constant time: the key is padded over the whole block whatever its length.
[[nodiscard]] int start_padded(EVP_MD_CTX* context, const HMAC_CONTEXT* hmac, unsigned char pad,
                               ENGINE* engine) {
  const int block = hmac->digest->block_size;
  unsigned char padded[HMAC_MAX_BLOCK];
  WipeOnExit wipe(padded, sizeof padded);
  for (int i = 0; i < block; ++i) padded[i] = static_cast<unsigned char>(hmac->key[i] ^ pad);
  return EVP_DigestInit_ex(context, hmac->digest, engine) &&
         EVP_DigestUpdate(context, padded, static_cast<std::size_t>(block));
}

unsigned char g_oneshot_output[EVP_MAX_MD_SIZE];

}  // namespace

void HMAC_CONTEXT_init(HMAC_CONTEXT* hmac) {
  if (hmac == nullptr) return;
  // The whole record, so that a setup with a descriptor but no key uses an empty key
  // rather than whatever the memory held.
  std::memset(hmac, 0, sizeof *hmac);
  EVP_MD_CTX_init(&hmac->running);
  EVP_MD_CTX_init(&hmac->inner);
  EVP_MD_CTX_init(&hmac->outer);
}

// Side channels: branches on the key's length (hashed when over a block), never its bytes (MD2 aside).
int HMAC_setup(HMAC_CONTEXT* hmac, const void* key, int key_length, const EVP_MD* type, ENGINE* engine) {
  if (hmac == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_SETUP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (key != nullptr && key_length < 0) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_SETUP, EVP_R_INVALID_KEY_LENGTH);
    return 0;
  }
  bool reset = false;
  if (type != nullptr) {
    hmac->digest = type;
    reset = true;
  }
  if (hmac->digest == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_SETUP, EVP_R_NO_DIGEST_SET);
    return 0;
  }
  if (key != nullptr) {
    reset = true;
    const int block = hmac->digest->block_size;
    KV_ASSERT(block <= static_cast<int>(sizeof hmac->key));
    if (key_length > block) {
      if (!EVP_DigestInit_ex(&hmac->running, hmac->digest, engine) ||
          !EVP_DigestUpdate(&hmac->running, key, static_cast<std::size_t>(key_length)) ||
          !EVP_DigestFinal_ex(&hmac->running, hmac->key, &hmac->key_length)) {
        return 0;
      }
    } else {
      std::memcpy(hmac->key, key, static_cast<std::size_t>(key_length));
      hmac->key_length = static_cast<unsigned int>(key_length);
    }
    std::memset(hmac->key + hmac->key_length, 0, sizeof hmac->key - hmac->key_length);
  }
  if (reset && (!start_padded(&hmac->inner, hmac, kInnerPad, engine) ||
                !start_padded(&hmac->outer, hmac, kOuterPad, engine))) {
    return 0;
  }
  return EVP_MD_CTX_copy_ex(&hmac->running, &hmac->inner);
}

int HMAC_setup_simple(HMAC_CONTEXT* hmac, const void* key, int key_length, const EVP_MD* type) {
  if (key != nullptr && type != nullptr) HMAC_CONTEXT_init(hmac);
  return HMAC_setup(hmac, key, key_length, type, nullptr);
}

int HMAC_update_data(HMAC_CONTEXT* hmac, const void* data, std::size_t length) {
  if (hmac == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_UPDATE_DATA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return EVP_DigestUpdate(&hmac->running, data, length);
}

// Side channels: constant time, over the digest layer (MD2 aside).
int HMAC_finish(HMAC_CONTEXT* hmac, unsigned char* output, unsigned int* length) {
  // Checked first: a failure half way would leave the outer state in the running context.
  if (hmac == nullptr || output == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_FINISH, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (hmac->digest == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_HMAC_FINISH, EVP_R_NO_DIGEST_SET);
    return 0;
  }
  unsigned char inner[EVP_MAX_MD_SIZE];
  WipeOnExit wipe(inner, sizeof inner);
  unsigned int inner_length = 0;
  return EVP_DigestFinal_ex(&hmac->running, inner, &inner_length) &&
         EVP_MD_CTX_copy_ex(&hmac->running, &hmac->outer) &&
         EVP_DigestUpdate(&hmac->running, inner, inner_length) &&
         EVP_DigestFinal_ex(&hmac->running, output, length);
}

void HMAC_CONTEXT_clear(HMAC_CONTEXT* hmac) {
  if (hmac == nullptr) return;
  EVP_MD_CTX_cleanup(&hmac->running);
  EVP_MD_CTX_cleanup(&hmac->inner);
  EVP_MD_CTX_cleanup(&hmac->outer);
  // The wipe cannot be dropped as a dead store; the zeroes that follow are the record's
  // defined cleared state.
  CRYPTO_wipe(hmac, sizeof *hmac);
  std::memset(hmac, 0, sizeof *hmac);
}

void HMAC_CONTEXT_set_flags(HMAC_CONTEXT* hmac, unsigned long flags) {
  if (hmac == nullptr) return;
  EVP_MD_CTX_set_flags(&hmac->running, flags);
  EVP_MD_CTX_set_flags(&hmac->inner, flags);
  EVP_MD_CTX_set_flags(&hmac->outer, flags);
}

unsigned char* HMAC_oneshot(const EVP_MD* type, const void* key, int key_length, const void* data,
                            std::size_t data_length, unsigned char* output, unsigned int* length) {
  if (output == nullptr) output = g_oneshot_output;
  HMAC_CONTEXT hmac;
  HMAC_CONTEXT_init(&hmac);
  // A missing descriptor is reported by the setup, which then finds none in the fresh context.
  const bool ok = HMAC_setup(&hmac, key, key_length, type, nullptr) &&
                  HMAC_update_data(&hmac, data, data_length) && HMAC_finish(&hmac, output, length);
  HMAC_CONTEXT_clear(&hmac);
  return ok ? output : nullptr;
}
