// The AES key expansion (FIPS 197, 5.2) and the equivalent inverse cipher's schedule (5.3.5).
#include "crypto/aes/aes.h"
#include "crypto/aes/tables.h"

namespace {

using aes_tables::kSbox;

std::uint32_t sub_word(std::uint32_t w) {
  return (std::uint32_t{kSbox[w >> 24]} << 24) | (std::uint32_t{kSbox[(w >> 16) & 0xFF]} << 16) |
         (std::uint32_t{kSbox[(w >> 8) & 0xFF]} << 8) | kSbox[w & 0xFF];
}

std::uint32_t rot_word(std::uint32_t w) { return (w << 8) | (w >> 24); }

// kTd[0][kSbox[b]] is InvMixColumns of the column (b, 0, 0, 0): the S-box undoes the inverse
// S-box that the round table has folded in.
std::uint32_t inv_mix_column(std::uint32_t w) {
  using namespace aes_tables;
  return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xFF]] ^ kTd[2][kSbox[(w >> 8) & 0xFF]] ^
         kTd[3][kSbox[w & 0xFF]];
}

}  // namespace

// Side channels: S-box look-ups on key words leak the key through cache timing; branches see its length.
int AES_set_encrypt_key(const unsigned char* user_key, int bits, AES_KEY* key) {
  if (user_key == nullptr || key == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const int nk = bits / 32;
  key->rounds = nk + 6;
  const int total = 4 * (key->rounds + 1);
  std::uint32_t* w = key->rd_key;
  for (int i = 0; i < nk; ++i) w[i] = aes_tables::load_be32(user_key + 4 * i);
  std::uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word(rot_word(t)) ^ (rcon << 24);
      rcon = aes_tables::xtime(static_cast<std::uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return 0;
}

// Side channels: as AES_set_encrypt_key; the inverse tables, indexed by round keys, leak them too.
int AES_set_decrypt_key(const unsigned char* user_key, int bits, AES_KEY* key) {
  const int status = AES_set_encrypt_key(user_key, bits, key);
  if (status < 0) return status;
  std::uint32_t* w = key->rd_key;
  for (int i = 0, j = 4 * key->rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  }
  for (int i = 4; i < 4 * key->rounds; ++i) w[i] = inv_mix_column(w[i]);
  return 0;
}
