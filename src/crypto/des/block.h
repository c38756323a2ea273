// The DES block function's pieces, shared by the single and triple block functions and
// their modes: the initial and final permutations and sixteen rounds.
#pragma once

#include <cstdint>

#include "crypto/des/des.h"
#include "crypto/des/tables.h"

namespace des_core {

// Exchanges the bits of a selected by mask << n with the bits of b selected by mask.
inline void swap_bits(std::uint32_t& a, std::uint32_t& b, int n, std::uint32_t mask) {
  const std::uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// IP as five exchanges of bit groups between the halves; the halves come out rotated right
// by one bit, as the rounds keep them.
inline void initial_permutation(std::uint32_t& l, std::uint32_t& r) {
  swap_bits(l, r, 4, 0x0F0F0F0F);
  swap_bits(l, r, 16, 0x0000FFFF);
  swap_bits(r, l, 2, 0x33333333);
  swap_bits(r, l, 8, 0x00FF00FF);
  swap_bits(l, r, 1, 0x55555555);
  l = rotr(l, 1);
  r = rotr(r, 1);
}

// FP = IP^-1: the same exchanges in reverse order.
inline void final_permutation(std::uint32_t& l, std::uint32_t& r) {
  l = rotl(l, 1);
  r = rotl(r, 1);
  swap_bits(l, r, 1, 0x55555555);
  swap_bits(r, l, 8, 0x00FF00FF);
  swap_bits(r, l, 2, 0x33333333);
  swap_bits(l, r, 16, 0x0000FFFF);
  swap_bits(l, r, 4, 0x0F0F0F0F);
}

inline std::uint32_t feistel(std::uint32_t r, const std::uint32_t* k) {
  using des_tables::kSP;
  const std::uint32_t u = r ^ k[0];
  const std::uint32_t t = rotl(r, 4) ^ k[1];
  // A balanced tree of XORs: the rounds form one chain, and this keeps its links short.
  const std::uint32_t even =
      (kSP[0][u >> 26] ^ kSP[2][(u >> 18) & 0x3F]) ^ (kSP[4][(u >> 10) & 0x3F] ^ kSP[6][(u >> 2) & 0x3F]);
  const std::uint32_t odd =
      (kSP[1][t >> 26] ^ kSP[3][(t >> 18) & 0x3F]) ^ (kSP[5][(t >> 10) & 0x3F] ^ kSP[7][(t >> 2) & 0x3F]);
  return even ^ odd;
}

// Sixteen rounds on halves held as IP leaves them; the halves come back exchanged, ready for
// FP or for the next DES of a triple.
inline void rounds(std::uint32_t& l, std::uint32_t& r, const DES_key_schedule* schedule, int enc) {
  const std::uint32_t(*k)[2] = schedule->subkeys;
  if (enc != 0) {
    for (int i = 0; i < 16; i += 2) {
      l ^= feistel(r, k[i]);
      r ^= feistel(l, k[i + 1]);
    }
  } else {
    for (int i = 15; i > 0; i -= 2) {
      l ^= feistel(r, k[i]);
      r ^= feistel(l, k[i - 1]);
    }
  }
  const std::uint32_t t = l;
  l = r;
  r = t;
}

inline void encrypt1(std::uint32_t& l, std::uint32_t& r, const DES_key_schedule* schedule, int enc) {
  initial_permutation(l, r);
  rounds(l, r, schedule, enc);
  final_permutation(l, r);
}

// The permutations between the three passes cancel out, so they are done once.
inline void encrypt3(std::uint32_t& l, std::uint32_t& r, const DES_key_schedule* ks1,
                     const DES_key_schedule* ks2, const DES_key_schedule* ks3) {
  initial_permutation(l, r);
  rounds(l, r, ks1, DES_ENCRYPT);
  rounds(l, r, ks2, DES_DECRYPT);
  rounds(l, r, ks3, DES_ENCRYPT);
  final_permutation(l, r);
}

inline void decrypt3(std::uint32_t& l, std::uint32_t& r, const DES_key_schedule* ks1,
                     const DES_key_schedule* ks2, const DES_key_schedule* ks3) {
  initial_permutation(l, r);
  rounds(l, r, ks3, DES_DECRYPT);
  rounds(l, r, ks2, DES_ENCRYPT);
  rounds(l, r, ks1, DES_DECRYPT);
  final_permutation(l, r);
}

// The encryptors the modes are written over: one DES, or EDE with three schedules.
struct Single {
  const DES_key_schedule* ks;
  void encrypt(std::uint32_t& l, std::uint32_t& r) const { encrypt1(l, r, ks, DES_ENCRYPT); }
  void decrypt(std::uint32_t& l, std::uint32_t& r) const { encrypt1(l, r, ks, DES_DECRYPT); }
};

struct Triple {
  const DES_key_schedule* ks1;
  const DES_key_schedule* ks2;
  const DES_key_schedule* ks3;
  void encrypt(std::uint32_t& l, std::uint32_t& r) const { encrypt3(l, r, ks1, ks2, ks3); }
  void decrypt(std::uint32_t& l, std::uint32_t& r) const { decrypt3(l, r, ks1, ks2, ks3); }
};

}  // namespace des_core
