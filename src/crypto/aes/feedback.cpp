// The AES feedback modes of NIST SP 800-38A: CFB with 128-, 8- and 1-bit segments, and OFB.
// Both directions use the encryption schedule.
#include <cstring>

#include "crypto/aes/aes.h"

void AES_cfb128_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                        unsigned char* iv, int* num, int enc) {
  int n = *num & (AES_BLOCK_SIZE - 1);
  while (length > 0) {
    if (n == 0) {
      AES_encrypt(iv, iv, key);
      // A whole segment at once while one is left; byte by byte otherwise.
      if (length >= AES_BLOCK_SIZE) {
        for (int i = 0; i < AES_BLOCK_SIZE; ++i) {
          const unsigned char c = in[i];
          out[i] = static_cast<unsigned char>(iv[i] ^ c);
          iv[i] = enc != 0 ? out[i] : c;
        }
        in += AES_BLOCK_SIZE;
        out += AES_BLOCK_SIZE;
        length -= AES_BLOCK_SIZE;
        continue;
      }
    }
    const unsigned char c = *in++;
    const unsigned char x = static_cast<unsigned char>(iv[n] ^ c);
    *out++ = x;
    iv[n] = enc != 0 ? x : c;
    n = (n + 1) & (AES_BLOCK_SIZE - 1);
    --length;
  }
  *num = n;
}

void AES_ofb128_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                        unsigned char* iv, int* num) {
  int n = *num & (AES_BLOCK_SIZE - 1);
  while (length > 0) {
    if (n == 0) {
      AES_encrypt(iv, iv, key);
      if (length >= AES_BLOCK_SIZE) {
        for (int i = 0; i < AES_BLOCK_SIZE; ++i) out[i] = static_cast<unsigned char>(in[i] ^ iv[i]);
        in += AES_BLOCK_SIZE;
        out += AES_BLOCK_SIZE;
        length -= AES_BLOCK_SIZE;
        continue;
      }
    }
    *out++ = static_cast<unsigned char>(*in++ ^ iv[n]);
    n = (n + 1) & (AES_BLOCK_SIZE - 1);
    --length;
  }
  *num = n;
}

void AES_cfbr_encrypt_block(const unsigned char* in, unsigned char* out, int r, const AES_KEY* key,
                            unsigned char* iv, int enc) {
  if (r <= 0 || r > 8 * AES_BLOCK_SIZE) return;
  // The register followed by the segment's ciphertext; the new register is the window of
  // 128 bits that starts r bits in.
  unsigned char window[2 * AES_BLOCK_SIZE + 1];
  unsigned char pad[AES_BLOCK_SIZE];
  const int count = (r + 7) / 8;
  std::memcpy(window, iv, AES_BLOCK_SIZE);
  AES_encrypt(iv, pad, key);
  for (int i = 0; i < count; ++i) {
    const unsigned char c = in[i];
    const unsigned char x = static_cast<unsigned char>(c ^ pad[i]);
    out[i] = x;
    window[AES_BLOCK_SIZE + i] = enc != 0 ? x : c;
  }
  const int bytes = r / 8;
  const int bits = r % 8;
  if (bits == 0) {
    std::memcpy(iv, window + bytes, AES_BLOCK_SIZE);
  } else {
    for (int i = 0; i < AES_BLOCK_SIZE; ++i) {
      iv[i] = static_cast<unsigned char>((window[i + bytes] << bits) | (window[i + bytes + 1] >> (8 - bits)));
    }
  }
}

void AES_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                      unsigned char* iv, int enc) {
  for (std::size_t i = 0; i < length; ++i) AES_cfbr_encrypt_block(in + i, out + i, 8, key, iv, enc);
}

// Each output byte is gathered bit by bit and stored once, after its input byte has been
// read, so the output may be the input.
void AES_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                      unsigned char* iv, int enc) {
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = in[i];
    unsigned char y = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned char c = static_cast<unsigned char>(((x >> bit) & 1) << 7);
      unsigned char d;
      AES_cfbr_encrypt_block(&c, &d, 1, key, iv, enc);
      y = static_cast<unsigned char>(y | ((d >> 7) << bit));
    }
    out[i] = y;
  }
}
