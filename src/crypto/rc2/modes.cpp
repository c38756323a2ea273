// CBC, 64-bit CFB and 64-bit OFB over RC2 blocks. The feedback modes use the encryption
// function in both directions.
#include "crypto/rc2/block.h"

namespace {

void encrypt_register(unsigned char* iv, const RC2_KEY* key) {
  rc2_core::Word w[4];
  rc2_core::load(iv, w);
  rc2_core::encrypt(w, key);
  rc2_core::store(w, iv);
}

}  // namespace

// A trailing partial block is left alone: completing it would write past the caller's
// length. The chaining value is kept in words, so the output may be the input.
void RC2_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                     unsigned char* iv, int enc) {
  rc2_core::Word chain[4];
  rc2_core::Word w[4];
  rc2_core::load(iv, chain);
  if (enc != 0) {
    for (; length >= RC2_BLOCK_SIZE; length -= RC2_BLOCK_SIZE, in += RC2_BLOCK_SIZE, out += RC2_BLOCK_SIZE) {
      rc2_core::load(in, w);
      for (int i = 0; i < 4; ++i) chain[i] = static_cast<rc2_core::Word>(chain[i] ^ w[i]);
      rc2_core::encrypt(chain, key);
      rc2_core::store(chain, out);
    }
  } else {
    rc2_core::Word c[4];
    for (; length >= RC2_BLOCK_SIZE; length -= RC2_BLOCK_SIZE, in += RC2_BLOCK_SIZE, out += RC2_BLOCK_SIZE) {
      rc2_core::load(in, c);
      for (int i = 0; i < 4; ++i) w[i] = c[i];
      rc2_core::decrypt(w, key);
      for (int i = 0; i < 4; ++i) {
        w[i] = static_cast<rc2_core::Word>(w[i] ^ chain[i]);
        chain[i] = c[i];
      }
      rc2_core::store(w, out);
    }
  }
  rc2_core::store(chain, iv);
}

void RC2_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                       unsigned char* iv, int* num, int enc) {
  int n = *num & (RC2_BLOCK_SIZE - 1);
  for (; length > 0; --length) {
    if (n == 0) encrypt_register(iv, key);
    const unsigned char c = *in++;
    const unsigned char x = static_cast<unsigned char>(iv[n] ^ c);
    *out++ = x;
    iv[n] = enc != 0 ? x : c;
    n = (n + 1) & (RC2_BLOCK_SIZE - 1);
  }
  *num = n;
}

void RC2_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                       unsigned char* iv, int* num) {
  int n = *num & (RC2_BLOCK_SIZE - 1);
  for (; length > 0; --length) {
    if (n == 0) encrypt_register(iv, key);
    *out++ = static_cast<unsigned char>(*in++ ^ iv[n]);
    n = (n + 1) & (RC2_BLOCK_SIZE - 1);
  }
  *num = n;
}
