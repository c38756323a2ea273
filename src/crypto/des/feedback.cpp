// The DES and triple-DES feedback modes of FIPS 81: 64-bit CFB and OFB byte by byte, and the
// 8-bit and 1-bit shift-register CFB. Both directions use the encryption function.
#include <cstring>

#include "crypto/des/block.h"

namespace {

using des_tables::load_be32;
using des_tables::store_be32;

// Both words are loaded before either is stored, so in and out may be the same 8 bytes. The 64-bit
// modes rely on this to encrypt the register in place, while cfb_step passes a separate output to
// keep the old register for shifting.
template <typename Cipher>
void encrypt_register(const Cipher& cipher, const unsigned char* in, unsigned char* out) {
  std::uint32_t l = load_be32(in);
  std::uint32_t r = load_be32(in + 4);
  cipher.encrypt(l, r);
  store_be32(out, l);
  store_be32(out + 4, r);
}

// The iv buffer serves two purposes: bytes from n on are keystream not yet used, and bytes before
// n are ciphertext already fed back. Once n wraps to 0, all 8 bytes are ciphertext and form the
// next cipher input. A stream may be split at any byte if iv and *num are carried over together.
template <typename Cipher>
void cfb64(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length,
           unsigned char* iv, int* num, int enc) {
  int n = *num & (DES_BLOCK_SIZE - 1);
  for (; length > 0; --length) {
    // The register is encrypted only when a byte needs it, so data ending on a block boundary
    // leaves iv unencrypted with n at 0 for the next call.
    if (n == 0) encrypt_register(cipher, iv, iv);
    // The input byte is copied before the output is written, because with out == in decryption
    // would otherwise feed plaintext back.
    const unsigned char c = *in++;
    const unsigned char x = static_cast<unsigned char>(iv[n] ^ c);
    *out++ = x;
    // The ciphertext byte goes into the register in both directions: the result when encrypting,
    // the input when decrypting.
    iv[n] = enc != 0 ? x : c;
    n = (n + 1) & (DES_BLOCK_SIZE - 1);
  }
  *num = n;
}

// There is no direction argument, since the keystream does not depend on the data and applying the
// same XOR twice restores it. The register keeps the keystream bytes after use, because they are
// the input of the next encryption.
template <typename Cipher>
void ofb64(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length,
           unsigned char* iv, int* num) {
  int n = *num & (DES_BLOCK_SIZE - 1);
  for (; length > 0; --length) {
    if (n == 0) encrypt_register(cipher, iv, iv);
    *out++ = static_cast<unsigned char>(*in++ ^ iv[n]);
    n = (n + 1) & (DES_BLOCK_SIZE - 1);
  }
  *num = n;
}

// One step of r-bit CFB (r = 1 or 8 here): the top r bits of the encrypted register mask
// the segment, then the register moves left by r bits and takes the ciphertext segment.
// The segment is in the top r bits of the byte.
template <typename Cipher>
unsigned char cfb_step(const Cipher& cipher, unsigned char segment, int r, unsigned char* iv, int enc) {
  unsigned char pad[DES_BLOCK_SIZE];
  encrypt_register(cipher, iv, pad);
  // For r = 1 the shift gives 0x7F80, which the cast cuts to 0x80; for r = 8 it gives 0xFF.
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - r));
  const unsigned char x = static_cast<unsigned char>((segment ^ pad[0]) & mask);
  const unsigned char c = enc != 0 ? x : static_cast<unsigned char>(segment & mask);
  if (r == 8) {
    // The ranges overlap by six bytes, hence memmove.
    std::memmove(iv, iv + 1, DES_BLOCK_SIZE - 1);
    iv[DES_BLOCK_SIZE - 1] = c;
  } else {
    // Going upwards, iv[i + 1] still has its old value when its top bits are taken. With r = 1,
    // the neighbours 0x01 and 0x80 make the first byte 0x03.
    for (int i = 0; i < DES_BLOCK_SIZE - 1; ++i) {
      iv[i] = static_cast<unsigned char>((iv[i] << r) | (iv[i + 1] >> (8 - r)));
    }
    // The segment sits at the top of c, so it is moved down to fill the vacated low bits: 0x80
    // becomes 0x01 for r = 1.
    iv[DES_BLOCK_SIZE - 1] = static_cast<unsigned char>((iv[DES_BLOCK_SIZE - 1] << r) | (c >> (8 - r)));
  }
  return x;
}

// Each byte costs a full block encryption, eight times the cipher work of cfb64 on whole blocks.
template <typename Cipher>
void cfb8(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length,
          unsigned char* iv, int enc) {
  for (std::size_t i = 0; i < length; ++i) out[i] = cfb_step(cipher, in[i], 8, iv, enc);
}

// Each output byte is gathered bit by bit and stored once, after its input byte has been
// read, so the output may be the input.
template <typename Cipher>
void cfb1(const Cipher& cipher, const unsigned char* in, unsigned char* out, std::size_t length,
          unsigned char* iv, int enc) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = in[i];
    unsigned char y = 0;
    for (int bit = 7; bit >= 0; --bit) {
      // The bit is lifted to the top, where cfb_step expects it, and its result is put back at the
      // same position. For x = 0xA0 and bit = 5 the segment is 0x80, and a returned 0x80 adds 0x20
      // to y.
      const unsigned char segment = static_cast<unsigned char>(((x >> bit) & 1) << 7);
      y = static_cast<unsigned char>(y | ((cfb_step(cipher, segment, 1, iv, enc) >> 7) << bit));
    }
    out[i] = y;
  }
}

}  // namespace

void DES_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                       const DES_key_schedule* schedule, unsigned char* iv, int* num, int enc) {
  cfb64(des_core::Single{schedule}, in, out, length, iv, num, enc);
}

void DES_ede3_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, unsigned char* iv, int* num, int enc) {
  cfb64(des_core::Triple{ks1, ks2, ks3}, in, out, length, iv, num, enc);
}

void DES_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                       const DES_key_schedule* schedule, unsigned char* iv, int* num) {
  ofb64(des_core::Single{schedule}, in, out, length, iv, num);
}

void DES_ede3_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, unsigned char* iv, int* num) {
  ofb64(des_core::Triple{ks1, ks2, ks3}, in, out, length, iv, num);
}

void DES_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc) {
  cfb8(des_core::Single{schedule}, in, out, length, iv, enc);
}

void DES_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc) {
  cfb1(des_core::Single{schedule}, in, out, length, iv, enc);
}

void DES_ede3_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                           const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                           const DES_key_schedule* ks3, unsigned char* iv, int enc) {
  cfb8(des_core::Triple{ks1, ks2, ks3}, in, out, length, iv, enc);
}

// The slowest of these modes: every input byte takes eight triple-DES block encryptions.
void DES_ede3_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                           const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                           const DES_key_schedule* ks3, unsigned char* iv, int enc) {
  cfb1(des_core::Triple{ks1, ks2, ks3}, in, out, length, iv, enc);
}
