// Starting a message: choosing the cipher, the direction, the IV and the key.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"

// Prepares a context for a message in a fixed order: direction, then cipher and its state block,
// then IV, then key schedule, and last the buffer counters that the update and final calls rely
// on. The other functions here all end in EVP_CipherInit_ex, with the direction fixed or passed
// on. A null cipher, key or IV keeps what an earlier call set, so setup can be split: give the
// cipher first, change the key length, then give the key. The calls return 1 on success and 0 on
// failure.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                      const unsigned char* iv, int encrypt) {
  if (ctx == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHERINIT_EX, EVP_R_NO_CIPHER_SET);
    return 0;
  }
  if (encrypt == -1) {
    encrypt = ctx->encrypt;
  } else {
    encrypt = encrypt != 0 ? 1 : 0;
    ctx->encrypt = encrypt;
  }
  // No engine is ever configured, so a context never holds one (and never keeps its
  // cipher for one) and an engine given with a cipher cannot be set up.
  if (cipher != nullptr) {
    // The old cipher's state goes before the new one is installed, and the direction is then
    // written again so that it holds whatever the cleanup did to the field.
    EVP_CIPHER_CTX_cleanup(ctx);
    ctx->encrypt = encrypt;
    if (engine != nullptr) {
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHERINIT_EX, EVP_R_INITIALIZATION_ERROR);
      return 0;
    }
    ctx->cipher = cipher;
    if (cipher->state_size > 0) {
      ctx->state = KV_ALLOC(cipher->state_size);
      if (ctx->state == nullptr) {
        // Without its state block the cipher must not stay selected, or a later call with a null
        // cipher would run init on a null state.
        ctx->cipher = nullptr;
        KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHERINIT_EX, ERR_R_MALLOC_FAILURE);
        return 0;
      }
    } else {
      ctx->state = nullptr;
    }
    // Naming a cipher, even the same one, brings back its default key length and clears the
    // context flags, so a custom length or EVP_CIPH_NO_PADDING has to be set after this call.
    ctx->key_len = cipher->key_length;
    ctx->flags = 0;
    // Runs after key_len is set because a control may derive from it: RC2 turns 16 bytes into 128
    // effective bits here.
    if ((cipher->flags & EVP_CIPH_CTRL_INIT) != 0 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_INIT, 0, nullptr) == 0) {
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHERINIT_EX, EVP_R_INITIALIZATION_ERROR);
      return 0;
    }
  } else if (ctx->cipher == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_CIPHERINIT_EX, EVP_R_NO_CIPHER_SET);
    return 0;
  }
  KV_ASSERT(ctx->cipher->block_size == 1 || ctx->cipher->block_size == 8 || ctx->cipher->block_size == 16);

  if ((ctx->cipher->flags & EVP_CIPH_CUSTOM_IV) == 0) {
    switch (ctx->cipher->flags & EVP_CIPH_MODE) {
      case EVP_CIPH_STREAM:
      case EVP_CIPH_ECB:
        break;
      case EVP_CIPH_CFB:
      case EVP_CIPH_OFB:
        // A new message starts at the first byte of a keystream block.
        ctx->num = 0;
        [[fallthrough]];
      case EVP_CIPH_CBC: {
        KV_ASSERT(EVP_CIPHER_CTX_iv_length(ctx) <= (int)sizeof(ctx->iv));
        const auto length = static_cast<std::size_t>(EVP_CIPHER_CTX_iv_length(ctx));
        // A null IV restarts from the one given at the previous initialisation.
        if (iv != nullptr) std::memcpy(ctx->orig_iv, iv, length);
        // iv is the working copy that chaining changes; orig_iv stays as given for restarts and
        // for the ASN.1 parameters.
        std::memcpy(ctx->iv, ctx->orig_iv, length);
        break;
      }
      default:
        return 0;
    }
  }

  // With no key the existing schedule stays in place, so only the IV and the counters restart.
  if (key != nullptr || (ctx->cipher->flags & EVP_CIPH_ALWAYS_CALL_INIT) != 0) {
    if (ctx->cipher->init(ctx, key, iv, encrypt) == 0) return 0;
  }
  ctx->buf_len = 0;
  ctx->final_used = 0;
  // Works as a remainder mask because the size is a power of two: 8 gives 7, and 13 & 7 leaves 5
  // bytes; 1 gives 0, so nothing is ever left over.
  ctx->block_mask = ctx->cipher->block_size - 1;
  return 1;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                       const unsigned char* key, const unsigned char* iv) {
  return EVP_CipherInit_ex(context, cipher, engine, key, iv, 1);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                       const unsigned char* key, const unsigned char* iv) {
  return EVP_CipherInit_ex(context, cipher, engine, key, iv, 0);
}

// With a cipher the context is initialised before EVP_CipherInit_ex runs; with none it keeps its
// contents, so a key or IV can follow in a later call.
int EVP_CipherInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                   const unsigned char* iv, int encrypt) {
  if (cipher != nullptr) EVP_CIPHER_CTX_init(context);
  return EVP_CipherInit_ex(context, cipher, nullptr, key, iv, encrypt);
}

int EVP_EncryptInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                    const unsigned char* iv) {
  return EVP_CipherInit(context, cipher, key, iv, 1);
}

int EVP_DecryptInit(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key,
                    const unsigned char* iv) {
  return EVP_CipherInit(context, cipher, key, iv, 0);
}
