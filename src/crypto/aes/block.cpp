// The AES block functions on bytes; the rounds themselves are in rounds.h.
#include "crypto/aes/rounds.h"

// Side channels: table look-ups on key-mixed data leak key and data through cache timing (any table AES).
void AES_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  std::uint32_t w[4];
  aes_core::load_block(in, w);
  aes_core::encrypt_words(w, key);
  aes_core::store_block(w, out);
}

// Side channels: as AES_encrypt (the inverse tables leak key and data through cache timing).
void AES_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  std::uint32_t w[4];
  aes_core::load_block(in, w);
  aes_core::decrypt_words(w, key);
  aes_core::store_block(w, out);
}
