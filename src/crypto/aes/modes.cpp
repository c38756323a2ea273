// ECB and CBC over whole AES blocks (NIST SP 800-38A, 6.1 and 6.2).
#include "crypto/aes/rounds.h"

using aes_core::load_block;
using aes_core::store_block;

void AES_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                     int enc) {
  std::uint32_t w[4];
  for (; length >= AES_BLOCK_SIZE; length -= AES_BLOCK_SIZE, in += AES_BLOCK_SIZE, out += AES_BLOCK_SIZE) {
    load_block(in, w);
    if (enc != 0) {
      aes_core::encrypt_words(w, key);
    } else {
      aes_core::decrypt_words(w, key);
    }
    store_block(w, out);
  }
}

// A trailing partial block is left alone: completing it would write past the caller's
// length. Each block is read in full before its output is written, and the chaining value
// is kept aside, so the output may be the input or run behind it.
void AES_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                     unsigned char* iv, int enc) {
  std::uint32_t chain[4];
  std::uint32_t w[4];
  load_block(iv, chain);
  if (enc != 0) {
    for (; length >= AES_BLOCK_SIZE; length -= AES_BLOCK_SIZE, in += AES_BLOCK_SIZE, out += AES_BLOCK_SIZE) {
      load_block(in, w);
      for (int i = 0; i < 4; ++i) chain[i] ^= w[i];
      aes_core::encrypt_words(chain, key);
      store_block(chain, out);
    }
  } else {
    std::uint32_t c[8];
    std::uint32_t v[4];
    for (; length >= 2 * AES_BLOCK_SIZE;
         length -= 2 * AES_BLOCK_SIZE, in += 2 * AES_BLOCK_SIZE, out += 2 * AES_BLOCK_SIZE) {
      load_block(in, c);
      load_block(in + AES_BLOCK_SIZE, c + 4);
      for (int i = 0; i < 4; ++i) {
        w[i] = c[i];
        v[i] = c[4 + i];
      }
      aes_core::decrypt_words2(w, v, key);
      for (int i = 0; i < 4; ++i) {
        w[i] ^= chain[i];
        v[i] ^= c[i];
        chain[i] = c[4 + i];
      }
      store_block(w, out);
      store_block(v, out + AES_BLOCK_SIZE);
    }
    if (length >= AES_BLOCK_SIZE) {
      load_block(in, c);
      for (int i = 0; i < 4; ++i) w[i] = c[i];
      aes_core::decrypt_words(w, key);
      for (int i = 0; i < 4; ++i) {
        w[i] ^= chain[i];
        chain[i] = c[i];
      }
      store_block(w, out);
    }
  }
  store_block(chain, iv);
}
