// RC2 (RFC 2268) with its effective key bits, and the 64-bit block modes the cipher layer
// offers. Old and weak, and still spoken by peers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RC2_BLOCK_SIZE = 8;
constexpr int RC2_ENCRYPT = 1;
constexpr int RC2_DECRYPT = 0;

// The expanded key: 64 16-bit words, each held in a full machine word.
struct RC2_KEY {
  std::uint32_t data[64];
};

// length is capped at 128 bytes; bits <= 0 or above 1024 mean 1024. An empty key stands for
// a single zero byte.
void RC2_set_key(RC2_KEY* key, int length, const unsigned char* data, int bits);

// One block; in and out may be the same buffer.
void RC2_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC2_KEY* key, int enc);

// The modes take any in/out pair where out == in, the two do not overlap, or out runs behind
// in. CBC processes whole blocks; a trailing partial block is left alone.
void RC2_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                     unsigned char* iv, int enc);
// 64-bit feedback, byte by byte; *num is the position in the register (0 to 7).
void RC2_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                       unsigned char* iv, int* num, int enc);
void RC2_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const RC2_KEY* key,
                       unsigned char* iv, int* num);
