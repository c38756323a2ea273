// DES (FIPS 46-3) and triple DES with two or three keys (encrypt-decrypt-encrypt), with the
// modes of FIPS 81 that the cipher layer offers. Old, weak, and still spoken by peers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DES_BLOCK_SIZE = 8;
constexpr int DES_ENCRYPT = 1;
constexpr int DES_DECRYPT = 0;

// Sixteen round subkeys of 48 bits, each as two words of four 6-bit groups laid out for the
// round function's look-ups.
struct DES_key_schedule {
  std::uint32_t subkeys[16][2];
};
static_assert(sizeof(DES_key_schedule) == 128, "the cipher layer sizes its state block by this record");

// Sets the lowest bit of each of the 8 bytes so that the byte has an odd number of one bits.
void DES_set_odd_parity(unsigned char* key);
// 1 when all 8 bytes have odd parity.
int DES_check_key_parity(const unsigned char* key);
// 1 for the 4 weak and 12 semi-weak keys.
int DES_is_weak_key(const unsigned char* key);

void DES_set_key_unchecked(const unsigned char* key, DES_key_schedule* schedule);
// -1 when a byte lacks odd parity, -2 for a weak or semi-weak key (the schedule is then not
// set), else 0.
[[nodiscard]] int DES_set_key_checked(const unsigned char* key, DES_key_schedule* schedule);
// The checked set-up when key checking is on (it is off unless switched on), else unchecked.
[[nodiscard]] int DES_set_key(const unsigned char* key, DES_key_schedule* schedule);
// Switches key checking for DES_set_key; returns the previous setting.
int DES_set_key_checking(int on);

// The block functions work on the block as two big-endian words.
void DES_encrypt1(std::uint32_t* data, const DES_key_schedule* schedule, int enc);
void DES_encrypt3(std::uint32_t* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3);
void DES_decrypt3(std::uint32_t* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3);

// The modes take any in/out pair where out == in, the two do not overlap, or out runs behind
// in. ECB and CBC process whole 8-byte blocks; a trailing partial block is left alone.
void DES_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                     const DES_key_schedule* schedule, int enc);
void DES_ede3_ecb_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, int enc);
// iv is updated to the last ciphertext block.
void DES_ncbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc);
void DES_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, unsigned char* iv, int enc);
// 64-bit feedback, byte by byte; *num is the position in the register (0 to 7).
void DES_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                       const DES_key_schedule* schedule, unsigned char* iv, int* num, int enc);
void DES_ede3_cfb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, unsigned char* iv, int* num, int enc);
void DES_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                       const DES_key_schedule* schedule, unsigned char* iv, int* num);
void DES_ede3_ofb64_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, unsigned char* iv, int* num);
// 8-bit and 1-bit shift-register feedback; length counts bytes (8 x length bits for CFB-1,
// most significant bit first).
void DES_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc);
void DES_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                      const DES_key_schedule* schedule, unsigned char* iv, int enc);
void DES_ede3_cfb8_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                           const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                           const DES_key_schedule* ks3, unsigned char* iv, int enc);
void DES_ede3_cfb1_encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                           const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                           const DES_key_schedule* ks3, unsigned char* iv, int enc);

// "des(idx,cisc,4,long)": how the block function is built.
const char* DES_options();
