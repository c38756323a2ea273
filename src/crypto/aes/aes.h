// AES (FIPS 197) with 128-, 192- and 256-bit keys, and the feedback modes of NIST SP 800-38A
// that the cipher layer offers. Portable code: the device has no cipher instructions.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int AES_BLOCK_SIZE = 16;
constexpr int AES_MAX_ROUNDS = 14;
constexpr int AES_ENCRYPT = 1;
constexpr int AES_DECRYPT = 0;

// The expanded key: 4 x (rounds + 1) round-key words are used.
struct AES_KEY {
  std::uint32_t rd_key[4 * (AES_MAX_ROUNDS + 1)];
  int rounds;
};
static_assert(sizeof(AES_KEY) == 244, "the cipher layer sizes its state block by this record");

// 0 on success; -1 for a null key or schedule; -2 for a length other than 128, 192, 256 bits.
[[nodiscard]] int AES_set_encrypt_key(const unsigned char* user_key, int bits, AES_KEY* key);
// The encryption schedule in reverse round order, InvMixColumns applied to the inner keys.
[[nodiscard]] int AES_set_decrypt_key(const unsigned char* user_key, int bits, AES_KEY* key);

// One block; in and out may be the same buffer.
void AES_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key);
void AES_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key);

// The modes take any in/out pair where out == in or the two do not overlap, and also an out
// that runs behind in (the cipher layer's buffered calls do that). Block modes process whole
// blocks only: a trailing partial block is left alone.
void AES_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                     int enc);
// iv holds the chaining value and is left at the last ciphertext block.
void AES_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                     unsigned char* iv, int enc);
// Byte-wise 128-bit feedback; *num is the position in the register (0 to 15).
void AES_cfb128_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                        unsigned char* iv, int* num, int enc);
void AES_ofb128_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                        unsigned char* iv, int* num);
// 8-bit and 1-bit shift-register feedback; length counts bytes (8 x length bits for CFB-1,
// most significant bit of each byte first).
void AES_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                      unsigned char* iv, int enc);
void AES_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length, const AES_KEY* key,
                      unsigned char* iv, int enc);
// One shift-register step of r bits (1 to 128; other values do nothing): the first ceil(r/8)
// bytes of in are processed into out, and the register takes the r ciphertext bits.
void AES_cfbr_encrypt_block(const unsigned char* in, unsigned char* out, int r, const AES_KEY* key,
                            unsigned char* iv, int enc);
