// The DES and triple-DES block functions and ECB.
#include "crypto/des/block.h"

namespace {

// Handles each block on its own, with no chaining. Trailing bytes short of a block are ignored and
// produce no output, so callers must supply whole blocks.
template <typename Cipher>
void ecb(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length, int enc) {
  using des_tables::load_be32;
  using des_tables::store_be32;
  for (; length >= DES_BLOCK_SIZE; length -= DES_BLOCK_SIZE, in += DES_BLOCK_SIZE, out += DES_BLOCK_SIZE) {
    // Both halves are loaded before either is stored, so in and out may be the same buffer.
    std::uint32_t l = load_be32(in);
    std::uint32_t r = load_be32(in + 4);
    if (enc != 0) {
      cipher.encrypt(l, r);
    } else {
      cipher.decrypt(l, r);
    }
    store_be32(out, l);
    store_be32(out + 4, r);
  }
}

}  // namespace

// Side channels: S-box look-ups on key-mixed data leak key and data through cache timing (all forms here).
void DES_encrypt1(std::uint32_t* data, const DES_key_schedule* schedule, int enc) {
  des_core::encrypt1(data[0], data[1], schedule, enc);
}

// Works in place on two words already loaded from the block. With ks1 equal to ks2 the first two
// passes cancel, leaving single DES under ks3.
void DES_encrypt3(std::uint32_t* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  des_core::encrypt3(data[0], data[1], ks1, ks2, ks3);
}

// Takes the schedules in the same order as DES_encrypt3; the reversal happens inside.
void DES_decrypt3(std::uint32_t* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  des_core::decrypt3(data[0], data[1], ks1, ks2, ks3);
}

void DES_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                     const DES_key_schedule* schedule, int enc) {
  ecb(des_core::Single{schedule}, in, out, length, enc);
}

// enc chooses the direction for the whole triple, and the middle pass runs the opposite way.
void DES_ede3_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, int enc) {
  ecb(des_core::Triple{ks1, ks2, ks3}, in, out, length, enc);
}

const char* DES_options() { return "des(idx,cisc,4,long)"; }
