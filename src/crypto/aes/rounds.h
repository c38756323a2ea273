// The AES rounds on the four state words: one table look-up per state byte and round, two
// rounds per pass of the loop, the last round built from single bytes of the same tables.
// Always inlined, so that the modes keep the state and the chaining value in registers.
#pragma once

#include <cstdint>

#include "crypto/aes/aes.h"
#include "crypto/aes/tables.h"

namespace aes_core {

using namespace aes_tables;

// Ends a round for the compiler's scheduler: without it the next round's look-ups start
// while this round's are still being combined, which needs more registers than x86-64 (let
// alone 32-bit ARM) has, and the spills cost more than the overlap gains. The asm is empty:
// no instruction is emitted.
[[gnu::always_inline]] inline void end_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                             std::uint32_t& d) {
  __asm__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
}

// One column of an inner round: a, b, c, d are the state words whose top, second, third and
// bottom bytes ShiftRows brings into this column.
[[gnu::always_inline]] inline std::uint32_t enc_column(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                       std::uint32_t d, std::uint32_t k) {
  return (kTe[0][a >> 24] ^ kTe[1][(b >> 16) & 0xFF]) ^ (kTe[2][(c >> 8) & 0xFF] ^ (kTe[3][d & 0xFF] ^ k));
}

// The last round has no MixColumns: each table entry holds S(x) in the byte of its own row.
[[gnu::always_inline]] inline std::uint32_t enc_last_column(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                            std::uint32_t d, std::uint32_t k) {
  return (kTe[2][a >> 24] & 0xFF000000U) ^ (kTe[3][(b >> 16) & 0xFF] & 0x00FF0000U) ^
         (kTe[0][(c >> 8) & 0xFF] & 0x0000FF00U) ^ (kTe[1][d & 0xFF] & 0x000000FFU) ^ k;
}

[[gnu::always_inline]] inline std::uint32_t dec_column(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                       std::uint32_t d, std::uint32_t k) {
  return (kTd[0][a >> 24] ^ kTd[1][(b >> 16) & 0xFF]) ^ (kTd[2][(c >> 8) & 0xFF] ^ (kTd[3][d & 0xFF] ^ k));
}

[[gnu::always_inline]] inline std::uint32_t dec_last_column(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                            std::uint32_t d, std::uint32_t k) {
  return (std::uint32_t{kInverseSbox[a >> 24]} << 24) ^
         (std::uint32_t{kInverseSbox[(b >> 16) & 0xFF]} << 16) ^
         (std::uint32_t{kInverseSbox[(c >> 8) & 0xFF]} << 8) ^ std::uint32_t{kInverseSbox[d & 0xFF]} ^ k;
}

[[gnu::always_inline]] inline void encrypt_words(std::uint32_t* w, const AES_KEY* key) {
  const std::uint32_t* rk = key->rd_key;
  std::uint32_t s0 = w[0] ^ rk[0];
  std::uint32_t s1 = w[1] ^ rk[1];
  std::uint32_t s2 = w[2] ^ rk[2];
  std::uint32_t s3 = w[3] ^ rk[3];
  std::uint32_t t0, t1, t2, t3;
  for (int r = key->rounds >> 1;;) {
    t0 = enc_column(s0, s1, s2, s3, rk[4]);
    t1 = enc_column(s1, s2, s3, s0, rk[5]);
    t2 = enc_column(s2, s3, s0, s1, rk[6]);
    t3 = enc_column(s3, s0, s1, s2, rk[7]);
    end_round(t0, t1, t2, t3);
    rk += 8;
    if (--r == 0) break;
    s0 = enc_column(t0, t1, t2, t3, rk[0]);
    s1 = enc_column(t1, t2, t3, t0, rk[1]);
    s2 = enc_column(t2, t3, t0, t1, rk[2]);
    s3 = enc_column(t3, t0, t1, t2, rk[3]);
    end_round(s0, s1, s2, s3);
  }
  w[0] = enc_last_column(t0, t1, t2, t3, rk[0]);
  w[1] = enc_last_column(t1, t2, t3, t0, rk[1]);
  w[2] = enc_last_column(t2, t3, t0, t1, rk[2]);
  w[3] = enc_last_column(t3, t0, t1, t2, rk[3]);
}

// With the equivalent inverse cipher's schedule the rounds have the shape of encryption, with
// ShiftRows running the other way.
[[gnu::always_inline]] inline void decrypt_words(std::uint32_t* w, const AES_KEY* key) {
  const std::uint32_t* rk = key->rd_key;
  std::uint32_t s0 = w[0] ^ rk[0];
  std::uint32_t s1 = w[1] ^ rk[1];
  std::uint32_t s2 = w[2] ^ rk[2];
  std::uint32_t s3 = w[3] ^ rk[3];
  std::uint32_t t0, t1, t2, t3;
  for (int r = key->rounds >> 1;;) {
    t0 = dec_column(s0, s3, s2, s1, rk[4]);
    t1 = dec_column(s1, s0, s3, s2, rk[5]);
    t2 = dec_column(s2, s1, s0, s3, rk[6]);
    t3 = dec_column(s3, s2, s1, s0, rk[7]);
    end_round(t0, t1, t2, t3);
    rk += 8;
    if (--r == 0) break;
    s0 = dec_column(t0, t3, t2, t1, rk[0]);
    s1 = dec_column(t1, t0, t3, t2, rk[1]);
    s2 = dec_column(t2, t1, t0, t3, rk[2]);
    s3 = dec_column(t3, t2, t1, t0, rk[3]);
    end_round(s0, s1, s2, s3);
  }
  w[0] = dec_last_column(t0, t3, t2, t1, rk[0]);
  w[1] = dec_last_column(t1, t0, t3, t2, rk[1]);
  w[2] = dec_last_column(t2, t1, t0, t3, rk[2]);
  w[3] = dec_last_column(t3, t2, t1, t0, rk[3]);
}

// Two blocks at once, for CBC decryption, where blocks do not wait for each other: the two
// chains of look-ups overlap, which more than pays for the registers they take.
[[gnu::always_inline]] inline void decrypt_words2(std::uint32_t* w, std::uint32_t* v, const AES_KEY* key) {
  const std::uint32_t* rk = key->rd_key;
  std::uint32_t s0 = w[0] ^ rk[0], s1 = w[1] ^ rk[1], s2 = w[2] ^ rk[2], s3 = w[3] ^ rk[3];
  std::uint32_t a0 = v[0] ^ rk[0], a1 = v[1] ^ rk[1], a2 = v[2] ^ rk[2], a3 = v[3] ^ rk[3];
  std::uint32_t t0, t1, t2, t3, b0, b1, b2, b3;
  for (int r = key->rounds >> 1;;) {
    t0 = dec_column(s0, s3, s2, s1, rk[4]);
    t1 = dec_column(s1, s0, s3, s2, rk[5]);
    t2 = dec_column(s2, s1, s0, s3, rk[6]);
    t3 = dec_column(s3, s2, s1, s0, rk[7]);
    b0 = dec_column(a0, a3, a2, a1, rk[4]);
    b1 = dec_column(a1, a0, a3, a2, rk[5]);
    b2 = dec_column(a2, a1, a0, a3, rk[6]);
    b3 = dec_column(a3, a2, a1, a0, rk[7]);
    end_round(t0, t1, t2, t3);
    end_round(b0, b1, b2, b3);
    rk += 8;
    if (--r == 0) break;
    s0 = dec_column(t0, t3, t2, t1, rk[0]);
    s1 = dec_column(t1, t0, t3, t2, rk[1]);
    s2 = dec_column(t2, t1, t0, t3, rk[2]);
    s3 = dec_column(t3, t2, t1, t0, rk[3]);
    a0 = dec_column(b0, b3, b2, b1, rk[0]);
    a1 = dec_column(b1, b0, b3, b2, rk[1]);
    a2 = dec_column(b2, b1, b0, b3, rk[2]);
    a3 = dec_column(b3, b2, b1, b0, rk[3]);
    end_round(s0, s1, s2, s3);
    end_round(a0, a1, a2, a3);
  }
  w[0] = dec_last_column(t0, t3, t2, t1, rk[0]);
  w[1] = dec_last_column(t1, t0, t3, t2, rk[1]);
  w[2] = dec_last_column(t2, t1, t0, t3, rk[2]);
  w[3] = dec_last_column(t3, t2, t1, t0, rk[3]);
  v[0] = dec_last_column(b0, b3, b2, b1, rk[0]);
  v[1] = dec_last_column(b1, b0, b3, b2, rk[1]);
  v[2] = dec_last_column(b2, b1, b0, b3, rk[2]);
  v[3] = dec_last_column(b3, b2, b1, b0, rk[3]);
}

inline void load_block(const unsigned char* p, std::uint32_t* w) {
  for (int i = 0; i < 4; ++i) w[i] = load_be32(p + 4 * i);
}

inline void store_block(const std::uint32_t* w, unsigned char* p) {
  for (int i = 0; i < 4; ++i) store_be32(p + 4 * i, w[i]);
}

}  // namespace aes_core
