// Buffered encryption and decryption with PKCS padding, and the raw per-call operation.
#include <climits>
#include <cstdint>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"

namespace {

// Counts as large as this could not be reported once a buffered block is added.
constexpr int kMaxLength = INT_MAX - 2 * EVP_MAX_BLOCK_LENGTH;

bool usable(const EVP_CIPHER_CTX* ctx, const unsigned char* out, int* out_length, const unsigned char* in,
            int length) {
  if (out_length != nullptr) *out_length = 0;
  if (ctx == nullptr || ctx->cipher == nullptr || out_length == nullptr) return false;
  return length <= 0 || (length <= kMaxLength && out != nullptr && in != nullptr);
}

[[nodiscard]] bool run(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, int length) {
  return ctx->cipher->do_cipher(ctx, out, in, static_cast<std::size_t>(length)) != 0;
}

// Whole blocks go straight through; a partial block waits in buf for the rest. length > 0.
[[nodiscard]] int block_update(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                               int inl) {
  *outl = 0;
  if (ctx->buf_len == 0 && (inl & ctx->block_mask) == 0) {
    if (!run(ctx, out, in, inl)) return 0;
    *outl = inl;
    return 1;
  }
  const int bl = ctx->cipher->block_size;
  KV_ASSERT(bl <= (int)sizeof(ctx->buf));
  const int i = ctx->buf_len;
  if (i != 0) {
    if (inl < bl - i) {
      std::memcpy(ctx->buf + i, in, static_cast<std::size_t>(inl));
      ctx->buf_len += inl;
      return 1;
    }
    const int j = bl - i;
    std::memcpy(ctx->buf + i, in, static_cast<std::size_t>(j));
    if (!run(ctx, out, ctx->buf, bl)) return 0;
    inl -= j;
    in += j;
    out += bl;
    *outl = bl;
  }
  const int rest = inl & ctx->block_mask;
  inl -= rest;
  if (inl > 0) {
    if (!run(ctx, out, in, inl)) return 0;
    *outl += inl;
  }
  if (rest != 0) std::memcpy(ctx->buf, in + inl, static_cast<std::size_t>(rest));
  ctx->buf_len = rest;
  return 1;
}

// The length of the padding that ends the decrypted last block of b bytes, or 0 when the
// padding is bad. Constant time: it reads all b bytes and runs the same steps whatever the
// pad value and wherever a wrong byte sits, so the time leaks only b; the result is the one
// thing it reveals, and the caller learns no more than good or bad from a failure.
[[nodiscard]] std::uint32_t padding_length(const unsigned char* block, unsigned int b) {
  const std::uint32_t p = block[b - 1];
  // 1 <= p <= b.
  std::uint32_t good = kv::ct::nonzero(p) & kv::ct::ge(static_cast<std::uint32_t>(b), p);
  for (std::uint32_t k = 0; k < b; ++k) {
    // k counts back from the last byte: the last p bytes must each equal p.
    const std::uint32_t in_padding = kv::ct::lt(k, p);
    good &= ~(in_padding & kv::ct::nonzero(static_cast<std::uint32_t>(block[b - 1 - k] ^ p)));
  }
  return kv::ct::select(good, p, std::uint32_t{0});
}

}  // namespace

int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  if (!usable(ctx, out, outl, in, inl)) return 0;
  if (inl <= 0) return inl == 0 ? 1 : 0;
  return block_update(ctx, out, outl, in, inl);
}

// The last whole block is held back in final until more input comes or the final call
// strips its padding. It is decrypted straight into final, so the output never receives
// more than is reported and a block whose padding turns out bad never reaches it.
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  if (!usable(ctx, out, outl, in, inl)) return 0;
  if (inl <= 0) return inl == 0 ? 1 : 0;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) return block_update(ctx, out, outl, in, inl);
  const unsigned int b = static_cast<unsigned int>(ctx->cipher->block_size);
  KV_ASSERT(b <= sizeof ctx->final);
  if (b == 1) return block_update(ctx, out, outl, in, inl);
  const int block = static_cast<int>(b);

  int fix = 0;
  if (ctx->final_used != 0) {
    std::memcpy(out, ctx->final, b);
    out += block;
    fix = block;
    ctx->final_used = 0;
  }
  int count = 0;
  if (((ctx->buf_len + (inl & ctx->block_mask)) & ctx->block_mask) != 0) {
    if (block_update(ctx, out, &count, in, inl) == 0) return 0;
  } else {
    // The input ends on a block boundary: all but its last block go through as usual,
    // which leaves buf empty; the last block, completed from buf when needed, goes to
    // final.
    const int head = inl - block;
    if (head >= 0) {
      if (head > 0 && block_update(ctx, out, &count, in, head) == 0) return 0;
      if (!run(ctx, ctx->final, in + head, block)) return 0;
    } else {
      std::memcpy(ctx->buf + ctx->buf_len, in, static_cast<std::size_t>(inl));
      if (!run(ctx, ctx->final, ctx->buf, block)) return 0;
    }
    ctx->buf_len = 0;
    ctx->final_used = 1;
  }
  *outl = count + fix;
  return 1;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length, const unsigned char* in,
                     int length) {
  if (context != nullptr && context->encrypt != 0)
    return EVP_EncryptUpdate(context, out, out_length, in, length);
  return EVP_DecryptUpdate(context, out, out_length, in, length);
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (!usable(ctx, out, outl, out, 0)) return 0;
  const unsigned int b = static_cast<unsigned int>(ctx->cipher->block_size);
  KV_ASSERT(b <= sizeof ctx->buf);
  if (b == 1) return 1;
  const int bl = ctx->buf_len;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
    if (bl != 0) {
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_ENCRYPTFINAL_EX, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    return 1;
  }
  if (out == nullptr) return 0;
  const auto pad = static_cast<unsigned char>(b - static_cast<unsigned int>(bl));
  std::memset(ctx->buf + bl, pad, pad);
  if (!run(ctx, out, ctx->buf, static_cast<int>(b))) return 0;
  *outl = static_cast<int>(b);
  return 1;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  if (!usable(ctx, out, outl, out, 0)) return 0;
  if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
    if (ctx->buf_len != 0) {
      KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    return 1;
  }
  const unsigned int b = static_cast<unsigned int>(ctx->cipher->block_size);
  if (b == 1) return 1;
  if (ctx->buf_len != 0 || ctx->final_used == 0) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
    return 0;
  }
  KV_ASSERT(b <= sizeof ctx->final);
  const std::uint32_t p = padding_length(ctx->final, b);
  if (p == 0) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_BAD_DECRYPT);
    return 0;
  }
  // The padding was good, so its length is the caller's to know from here on.
  if (b - p > 0) {
    if (out == nullptr) return 0;
    std::memcpy(out, ctx->final, b - p);
  }
  *outl = static_cast<int>(b - p);
  return 1;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  if (context != nullptr && context->encrypt != 0) return EVP_EncryptFinal_ex(context, out, out_length);
  return EVP_DecryptFinal_ex(context, out, out_length);
}

int EVP_EncryptFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  return EVP_EncryptFinal_ex(context, out, out_length);
}

int EVP_DecryptFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  return EVP_DecryptFinal_ex(context, out, out_length);
}

int EVP_CipherFinal(EVP_CIPHER_CTX* context, unsigned char* out, int* out_length) {
  return EVP_CipherFinal_ex(context, out, out_length);
}

int EVP_Cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, int length) {
  if (ctx == nullptr || ctx->cipher == nullptr || length < 0) return 0;
  if (length == 0) return ctx->cipher->do_cipher(ctx, out, in, 0);
  if (out == nullptr || in == nullptr) return 0;
  const unsigned long mode = ctx->cipher->flags & EVP_CIPH_MODE;
  if ((mode == EVP_CIPH_ECB || mode == EVP_CIPH_CBC) && length % ctx->cipher->block_size != 0) return 0;
  return ctx->cipher->do_cipher(ctx, out, in, static_cast<std::size_t>(length));
}
