// CBC for DES and triple DES (FIPS 81). The chaining value lives in two words; a trailing
// partial block is left alone, since completing it would write past the caller's length.
#include "crypto/des/block.h"

namespace {

using des_tables::load_be32;
using des_tables::store_be32;

// The iv is loaded into c0 and c1 once, carried through the loop as the previous ciphertext block
// and written back at the end. With a length of 20, 16 bytes are processed and 4 ignored; below 8,
// out is untouched and iv gets its own bytes back.
template <typename Cipher>
void cbc(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length,
         unsigned char* iv, int enc) {
  std::uint32_t c0 = load_be32(iv);
  std::uint32_t c1 = load_be32(iv + 4);
  if (enc != 0) {
    for (; length >= DES_BLOCK_SIZE; length -= DES_BLOCK_SIZE, in += DES_BLOCK_SIZE, out += DES_BLOCK_SIZE) {
      c0 ^= load_be32(in);
      c1 ^= load_be32(in + 4);
      cipher.encrypt(c0, c1);
      store_be32(out, c0);
      store_be32(out + 4, c1);
    }
  } else {
    for (; length >= DES_BLOCK_SIZE; length -= DES_BLOCK_SIZE, in += DES_BLOCK_SIZE, out += DES_BLOCK_SIZE) {
      // The ciphertext words are kept before the stores, because with out == in the stores
      // overwrite them and the next block still needs them as its chaining value.
      const std::uint32_t x0 = load_be32(in);
      const std::uint32_t x1 = load_be32(in + 4);
      std::uint32_t l = x0;
      std::uint32_t r = x1;
      cipher.decrypt(l, r);
      store_be32(out, l ^ c0);
      store_be32(out + 4, r ^ c1);
      c0 = x0;
      c1 = x1;
    }
  }
  // Writing the last ciphertext block back lets a message be split across calls at multiples of 8
  // bytes.
  store_be32(iv, c0);
  store_be32(iv + 4, c1);
}

}  // namespace

void DES_ncbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc) {
  cbc(des_core::Single{schedule}, in, out, length, iv, enc);
}

void DES_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, unsigned char* iv, int enc) {
  cbc(des_core::Triple{ks1, ks2, ks3}, in, out, length, iv, enc);
}
