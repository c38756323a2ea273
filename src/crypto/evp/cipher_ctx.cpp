// Cipher contexts: making, cleaning up, key length, padding, control, random keys and the
// readers of a context and a descriptor.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/rand/rand.h"

// Handles a cipher context around the actual encryption: creation, tuning, teardown and
// inspection. A context starts all zero, gains a descriptor and a key schedule when it is
// initialised, and cleanup returns it to all zero. Key-length and random-key requests are answered
// here from key_len unless the descriptor's flags send them through EVP_CIPHER_CTX_ctrl to the
// cipher's own routine. Most readers fetch the descriptor first and pass it to the matching
// descriptor reader, so a null context and one without a cipher both end as 0.
void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX* context) {
  if (context != nullptr) std::memset(context, 0, sizeof *context);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
  auto* context = KV_ALLOC_RECORD(EVP_CIPHER_CTX);
  // The null check inside the init routine lets a failed allocation pass straight through as a
  // null result.
  EVP_CIPHER_CTX_init(context);
  return context;
}

// The context's buffers can hold key stream and plaintext as well as the schedule, so the
// whole record is wiped, not only the state block.
int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX* context) {
  if (context == nullptr) return 1;
  if (context->cipher != nullptr) {
    // The descriptor's cleanup runs first, while the schedule still exists for it to use. If it
    // fails, the context keeps its descriptor and state.
    if (context->cipher->cleanup != nullptr && context->cipher->cleanup(context) == 0) return 0;
    // Only the descriptor knows how large the state block is, so the wipe has to come before the
    // block is freed and before the cipher pointer is cleared.
    if (context->state != nullptr && context->cipher->state_size > 0) {
      CRYPTO_wipe(context->state, static_cast<std::size_t>(context->cipher->state_size));
    }
  }
  if (context->state != nullptr) CRYPTO_free(context->state);
  // No engine is ever configured, so there is no engine handle to release.
  CRYPTO_wipe(context, sizeof *context);
  // Later code relies on zeros, whatever bytes the wipe leaves: with cipher and state null, a
  // second cleanup finds nothing to free.
  std::memset(context, 0, sizeof *context);
  return 1;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context) {
  if (context == nullptr) return;
  // The key schedule is a separate block reached only through the context, so it has to go before
  // the record does.
  EVP_CIPHER_CTX_cleanup(context);
  CRYPTO_free(context);
}

int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX* context, int length) {
  if (context == nullptr || context->cipher == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_SET_KEY_LENGTH, EVP_R_NO_CIPHER_SET);
    return 0;
  }
  // Tested first, so such a cipher's control routine sees every request, even one for the current
  // length.
  if ((context->cipher->flags & EVP_CIPH_CUSTOM_KEY_LENGTH) != 0) {
    return EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_SET_KEY_LENGTH, length, nullptr);
  }
  // Lets a fixed-length cipher accept its own length: with key_len 16, AES answers 1 for 16 and
  // fails for 24.
  if (length == context->key_len) return 1;
  if (length > 0 && (context->cipher->flags & EVP_CIPH_VARIABLE_LENGTH) != 0) {
    // Only the number changes; a schedule already built stays as it was, so the key has to be set
    // after this.
    context->key_len = length;
    return 1;
  }
  KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_SET_KEY_LENGTH, EVP_R_INVALID_KEY_LENGTH);
  return 0;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* context, int pad) {
  if (context == nullptr) return 0;
  if (pad != 0) {
    // The flag is negative, so a zeroed context pads by default.
    context->flags &= ~EVP_CIPH_NO_PADDING;
  } else {
    context->flags |= EVP_CIPH_NO_PADDING;
  }
  return 1;
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* context, int type, int argument, void* pointer) {
  if (context == nullptr || context->cipher == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_NO_CIPHER_SET);
    return 0;
  }
  if (context->cipher->ctrl == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_CTRL_NOT_IMPLEMENTED);
    return 0;
  }
  const int result = context->cipher->ctrl(context, type, argument, pointer);
  // Only -1 is translated into an error; any other answer, 0 included, reaches the caller
  // unchanged.
  if (result == -1) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
    return 0;
  }
  return result;
}

int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX* context, unsigned char* key) {
  if (key == nullptr) return 0;
  if (context == nullptr || context->cipher == nullptr) {
    // Random keys are a control operation of the cipher, so the failure is reported as one.
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_NO_CIPHER_SET);
    return 0;
  }
  if ((context->cipher->flags & EVP_CIPH_RAND_KEY) != 0) {
    return EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_RAND_KEY, 0, key);
  }
  // The caller's buffer must have room for key_len bytes. Zero and negative results of the
  // generator both become 0.
  return RAND_bytes(key, context->key_len) > 0 ? 1 : 0;
}

const EVP_CIPHER* EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX* context) {
  return context != nullptr ? context->cipher : nullptr;
}
int EVP_CIPHER_CTX_nid(const EVP_CIPHER_CTX* context) {
  return EVP_CIPHER_nid(EVP_CIPHER_CTX_cipher(context));
}
int EVP_CIPHER_CTX_block_size(const EVP_CIPHER_CTX* context) {
  return EVP_CIPHER_block_size(EVP_CIPHER_CTX_cipher(context));
}
int EVP_CIPHER_CTX_key_length(const EVP_CIPHER_CTX* context) {
  // Read from the context because EVP_CIPHER_CTX_set_key_length may have moved it away from the
  // descriptor's default.
  return context != nullptr ? context->key_len : 0;
}
int EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX* context) {
  return EVP_CIPHER_iv_length(EVP_CIPHER_CTX_cipher(context));
}
unsigned long EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX* context) {
  // These are the descriptor's flags; the padding switch sits in the context's own flags and
  // doesn't show up here.
  return EVP_CIPHER_flags(EVP_CIPHER_CTX_cipher(context));
}
unsigned long EVP_CIPHER_CTX_mode(const EVP_CIPHER_CTX* context) {
  return EVP_CIPHER_mode(EVP_CIPHER_CTX_cipher(context));
}
void* EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX* context) {
  return context != nullptr ? context->app_data : nullptr;
}
void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX* context, void* data) {
  if (context != nullptr) context->app_data = data;
}

int EVP_CIPHER_nid(const EVP_CIPHER* cipher) { return cipher != nullptr ? cipher->nid : 0; }
int EVP_CIPHER_block_size(const EVP_CIPHER* cipher) { return cipher != nullptr ? cipher->block_size : 0; }
int EVP_CIPHER_key_length(const EVP_CIPHER* cipher) { return cipher != nullptr ? cipher->key_length : 0; }
int EVP_CIPHER_iv_length(const EVP_CIPHER* cipher) { return cipher != nullptr ? cipher->iv_length : 0; }
unsigned long EVP_CIPHER_flags(const EVP_CIPHER* cipher) { return cipher != nullptr ? cipher->flags : 0; }
// A null descriptor gives 0, which is also EVP_CIPH_STREAM, so the mode alone can't tell the two
// apart.
unsigned long EVP_CIPHER_mode(const EVP_CIPHER* cipher) { return EVP_CIPHER_flags(cipher) & EVP_CIPH_MODE; }
